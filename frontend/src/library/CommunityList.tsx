// "社区配置": the catalogue the page downloads itself, filtered by output and search terms.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/client";
import { type CommunityEntry, CommunityCatalogue, filterCommunity, OUTPUT_NAMES, OUTPUTS } from "./catalogue";
import { format } from "./text";

/** One catalogue for the life of the page. */
export const communityCatalogue = new CommunityCatalogue();

export function CommunityList(props: { disabled?: boolean; onPreview(entry: CommunityEntry): void; onContribute(): void }) {
  const [entries, setEntries] = useState<CommunityEntry[]>();
  const [error, setError] = useState<string>();
  const [loading, setLoading] = useState(false);
  const [query, setQuery] = useState("");
  const [output, setOutput] = useState("");
  const abort = useRef<AbortController>();

  const load = (refresh: boolean) => {
    abort.current?.abort();
    const controller = new AbortController();
    abort.current = controller;
    setLoading(true);
    setError(undefined);
    communityCatalogue.load(refresh, controller.signal).then(
      ({ entries }) => {
        if (controller.signal.aborted) return;
        setEntries(entries);
        setLoading(false);
      },
      (failure: unknown) => {
        if (controller.signal.aborted) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
  };

  useEffect(() => {
    load(false);
    return () => abort.current?.abort();
  }, []);

  const shown = entries ? filterCommunity(entries, query, output) : [];
  return (
    <section className="community" aria-label="社区配置">
      <div className="community-head">
        <div>
          <h3>社区配置</h3>
          <p className="muted">按游戏或手柄查找配置，预览后添加到本地。</p>
        </div>
        <div className="row">
          <button type="button" className="button" disabled={loading} onClick={() => load(true)}>
            刷新社区配置
          </button>
          <button type="button" className="button" onClick={props.onContribute}>
            社区投稿说明
          </button>
        </div>
      </div>
      <div className="row">
        <label className="stacked">
          <span className="field-label">输出方式</span>
          <select value={output} onChange={(e) => setOutput(e.target.value)}>
            <option value="">所有输出方式</option>
            {OUTPUTS.map((o) => (
              <option key={o} value={o}>
                {OUTPUT_NAMES[o]}
              </option>
            ))}
          </select>
        </label>
        <input
          type="search"
          className="text-entry search"
          placeholder="搜索配置名称…"
          aria-label="搜索社区配置"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {entries && (
          <span className="muted" translate="no">
            {shown.length} / {entries.length}
          </span>
        )}
      </div>
      {loading && <p className="muted">正在读取社区配置…</p>}
      {error && (
        <p className="note error" role="alert">
          {error}
        </p>
      )}
      {entries && !loading && shown.length === 0 && <p className="muted">没有匹配的社区配置。</p>}
      <ul className="community-list">
        {shown.map((entry) => (
          <li key={entry.code} className="community-entry">
            <div className="community-title">
              <strong translate="no">{entry.name}</strong>
              {!entry.verified && <span className="badge">示例配置</span>}
            </div>
            <p className="muted plain" translate="no">
              {[entry.game, entry.controller].join(" · ")}
            </p>
            <p className="muted small">
              {OUTPUT_NAMES[entry.output]}
              <span translate="no">{` · ${entry.author} · ${entry.code}`}</span>
            </p>
            <p className="plain" translate="no">
              {entry.description}
            </p>
            <div className="row end">
              <button type="button" className="button" disabled={props.disabled} onClick={() => props.onPreview(entry)}>
                预览配置
              </button>
            </div>
          </li>
        ))}
      </ul>
      {entries && <p className="visually-hidden">{format("{0} 份社区配置", entries.length)}</p>}
    </section>
  );
}
