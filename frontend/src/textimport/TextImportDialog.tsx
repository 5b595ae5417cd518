// "导入文本配置": text configuration files chosen or pasted, a converted preview with its
// line-by-line report, then a new profile in the chosen game.
import { useState } from "react";
import { errorText } from "../bridge/client";
import { translateText } from "../i18n/translate";
import { Destination } from "../library/Destination";
import { gamesOf } from "../library/games";
import { destinationArgs, destinationReady, NAME_LIMIT } from "../library/names";
import { draftGame, readFile } from "../library/ops";
import { format } from "../library/text";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import {
  canCreate,
  type ConversionReport,
  DEFAULT_MAIN_NAME,
  defaultFilter,
  type Encoding,
  FILTERS,
  filterLines,
  type ImportFile,
  isToml,
  MAX_FILES,
  type ReportFilter,
  STATUS_LABELS,
  withMainFile,
  withRelatedFile,
} from "./decode";

const PLACEHOLDER = "RIGHT_TRIGGER_OFFSET = 0.2\nZR_MODE = NO_FULL\nZR = LMOUSE\nZL = RMOUSE";
const IMPORTED = "已导入为新的游戏配置，请核验转换结果后启用输出";
const IMPORTED_AFTER_STOP = "已导入为新的游戏配置，运行中的映射已停止；请核验转换结果后再启用输出";
const OUTPUTS: Record<string, string> = { none: "键鼠输出", xbox_360: "虚拟 Xbox 360", dualshock_4: "虚拟 DualShock 4" };

export function TextImportDialog({ store, state, destination: given }: PageProps & { destination?: string }) {
  const games = gamesOf(state.workspace?.settings);
  const [files, setFiles] = useState<ImportFile[]>(() => [{ name: translateText(DEFAULT_MAIN_NAME), text: "" }]);
  const [shown, setShown] = useState(0);
  const [encoding, setEncoding] = useState<Encoding>();
  const [report, setReport] = useState<ConversionReport>();
  const [filter, setFilter] = useState<ReportFilter>("all");
  const [name, setName] = useState("");
  const [destination, setDestination] = useState(given ?? draftGame(store) ?? "");
  const [gameName, setGameName] = useState("");
  const [error, setError] = useState<string>();
  const [working, setWorking] = useState(false);
  const main = files[0] ?? { name: "", text: "" };
  const toml = isToml(main.name);
  const busy = working || state.busy;

  const run = async (operation: () => Promise<void>) => {
    setError(undefined);
    setWorking(true);
    try {
      await store.runner.run(operation, { reportToCaller: true });
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setWorking(false);
    }
  };
  const chooseMain = () =>
    run(async () => {
      const file = await readFile(store, "main");
      if (!file) return;
      setFiles((list) => withMainFile(list, { name: file.name, text: file.text }));
      setEncoding(file.encoding);
      setShown(0);
    });
  const addRelated = () =>
    run(async () => {
      const file = await readFile(store, "related");
      if (!file) return;
      const next = withRelatedFile(files, { name: file.name, text: file.text });
      setFiles(next);
      setShown(next.length - 1);
    });
  const previewReport = () =>
    run(async () => {
      const result = await store.bridge!.invoke("preview_jsm", { files });
      setReport(result);
      setName(result.profile.name);
      setFilter(defaultFilter(result));
    });
  // The program stops a mapping that emits output before it stores the import, and leaves it
  // stopped: the dialog says so before, and the toast after.
  const emitting = state.snapshot?.status?.emitting === true;
  const create = () =>
    run(async () => {
      const bridge = store.bridge!;
      const stopping = store.getState().snapshot?.status?.emitting === true;
      const entry = await bridge.invoke("import_jsm", { files, name: name.trim(), ...destinationArgs(destination, gameName) });
      await store.loadWorkspace(entry.id);
      if (stopping) store.takeSnapshot(await bridge.invoke("snapshot"));
      store.closeDialog();
      store.navigate("games");
      store.toast(stopping ? IMPORTED_AFTER_STOP : IMPORTED, false);
    });

  const close = () => store.closeDialog();
  if (report) {
    const lines = filterLines(report.lines, filter);
    const ready = canCreate(report, name, destinationReady(destination, gameName), busy);
    return (
      <Dialog
        title="导入文本配置"
        className="wide import-dialog"
        onClose={close}
        onSubmit={() => ready && void create()}
        error={error}
        actions={
          <>
            <button type="button" className="button" disabled={busy} onClick={close}>
              取消导入
            </button>
            <button type="submit" className="button primary" disabled={!ready}>
              创建新配置
            </button>
          </>
        }
      >
        <div className="row">
          <strong translate="no">{main.name}</strong>
          {encoding && <span className="badge" translate="no">{encoding}</span>}
          <button type="button" className="button small" disabled={busy} onClick={() => setReport(undefined)}>
            修改原文
          </button>
        </div>
        <label className="stacked">
          <span className="field-label">新配置名称</span>
          <input className="text-entry" maxLength={NAME_LIMIT} value={name} disabled={busy} onChange={(e) => setName(e.target.value)} />
        </label>
        <Destination games={games} value={destination} newGameName={gameName} disabled={busy} onChange={setDestination} onNewGameName={setGameName} />
        <div className="row import-counts">
          <span className="badge accent" translate="no">{format("{0} 已转换", report.converted)}</span>
          <span className="badge warn" translate="no">{format("{0} 需要核验", report.approximate)}</span>
          <span className="badge" translate="no">{format("{0} 未迁移", report.skipped)}</span>
        </div>
        <p className="muted" translate="no">
          {`${format("{0} 个动作 · 体感", report.profile.actions.length)}${translateText(report.profile.gyro?.enabled ? "已配置" : "关闭")} · ${translateText(OUTPUTS[report.profile.virtual_gamepad ?? "none"] ?? "键鼠输出")}`}
        </p>
        {emitting && <p className="note error">创建新配置会先停止正在运行的映射。</p>}
        {report.warnings.map((w, i) => (
          <p key={i} className="note plain">
            {w}
          </p>
        ))}
        <label className="stacked">
          <span className="field-label">逐行报告</span>
          <select value={filter} onChange={(e) => setFilter(e.target.value as ReportFilter)}>
            {FILTERS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        {lines.length === 0 ? (
          <p className="muted">没有此类项目。</p>
        ) : (
          <ul className="report-lines">
            {lines.map((line, i) => (
              <li key={i} className={`report-line ${line.status}`}>
                <span className="muted small" translate="no">{`${line.file} · ${format("第 {0} 行", line.line)}`}</span>
                <span className="badge">{STATUS_LABELS[line.status]}</span>
                <code translate="no">{line.source}</code>
                {line.message && <span className="small plain">{line.message}</span>}
              </li>
            ))}
          </ul>
        )}
      </Dialog>
    );
  }

  const file = files[shown] ?? main;
  return (
    <Dialog
      title="导入文本配置"
      description="选择文本文件或粘贴映射命令，预览后保存为可编辑的游戏配置。"
      className="wide import-dialog"
      onClose={close}
      onSubmit={() => !busy && main.text.trim() !== "" && void previewReport()}
      error={error}
      actions={
        <>
          <button type="button" className="button" disabled={busy} onClick={close}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={busy || main.text.trim() === ""}>
            预览转换
          </button>
        </>
      }
    >
      <div className="row">
        <button type="button" className="button" disabled={busy} onClick={() => void chooseMain()}>
          选择主文件
        </button>
        {!toml && (
          <button type="button" className="button" disabled={busy || files.length >= MAX_FILES} onClick={() => void addRelated()}>
            添加关联文件
          </button>
        )}
      </div>
      {toml ? (
        <>
          <strong translate="no">{main.name}</strong>
          <p className="muted">旧版配置及内含的关联文件会一起转换。</p>
        </>
      ) : (
        <>
          {files.length > 1 && (
            <div className="segmented file-tabs" role="tablist">
              {files.map((f, i) => (
                <button key={i} type="button" role="tab" className="button small" aria-selected={i === shown} onClick={() => setShown(i)}>
                  <span translate="no">{i === 0 ? `${translateText("主文件 · ")}${f.name}` : f.name}</span>
                </button>
              ))}
            </div>
          )}
          {shown > 0 && (
            <button
              type="button"
              className="button small"
              disabled={busy}
              onClick={() => {
                setFiles(files.filter((_, i) => i !== shown));
                setShown(0);
              }}
            >
              移除关联文件
            </button>
          )}
          <label className="stacked">
            <span className="field-label">配置文本</span>
            <textarea
              className="text-entry config-text"
              rows={10}
              spellCheck={false}
              placeholder={PLACEHOLDER}
              value={file.text}
              disabled={busy}
              onChange={(e) => setFiles(files.map((f, i) => (i === shown ? { ...f, text: e.target.value } : f)))}
            />
          </label>
          <p className="muted small">支持 TXT、CFG 等文本配置。主文件引用其他配置时，请一并添加。</p>
        </>
      )}
    </Dialog>
  );
}

