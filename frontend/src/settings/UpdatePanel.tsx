// "软件更新": checks, downloads and installs a newer release through the desktop program.
import { useEffect, useMemo, useState } from "react";
import { currentLanguage } from "../i18n/language";
import { openLocation } from "../library/ops";
import { format } from "../library/text";
import { Observable, perStore, useObservable } from "../shell/per-store";
import type { ShellStore } from "../shell/store";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import { defaultSourceName, installBlock, transferText, UpdateController, updateSource } from "./update";

export const FRONTEND_VERSION = "0.19.12";

/** The window's update sequence; its serial moves on every change so views re-render. */
class Updates extends Observable<number> {
  readonly controller: UpdateController;

  constructor(store: ShellStore) {
    super(0);
    const bridge = store.bridge;
    this.controller = new UpdateController({
      hasBridge: () => bridge !== undefined,
      check: (source) => bridge!.invoke("check_pivora_update", { source }),
      download: async (source, version, progress) => {
        const channel = bridge!.channel((message) => progress(message as { received: number; total?: number }));
        try {
          await bridge!.invoke("download_pivora_update", { source, version, progress: channel });
        } finally {
          channel.close();
        }
      },
      install: (source, version) => bridge!.invoke("install_pivora_update", { source, version }),
      changed: () => this.publish(this.state + 1),
    });
  }
}

const updatesOf = perStore((store) => new Updates(store));

/** The update state for the shell: keeps the source current and re-renders on changes. */
export function useUpdates(store: ShellStore, state: PageProps["state"]): UpdateController {
  const u = updatesOf(store);
  useObservable(u);
  const source = updateSource(state.workspace?.settings, state.workspace?.settings.language === "en" ? "en" : currentLanguage());
  useEffect(() => u.controller.setSource(source), [source]);
  useEffect(() => () => u.controller.dispose(), []);
  return u.controller;
}

export function UpdatePanel({ store, state }: PageProps) {
  const controller = useUpdates(store, state);
  const [confirm, setConfirm] = useState(false);
  const u = controller.state;
  const release = controller.release;
  const development = u.result?.mode === "development";
  const portable = u.result?.mode === "portable";
  const language = currentLanguage();
  const stored = state.workspace?.settings.update_source;
  const status = state.snapshot?.status;
  const block = useMemo(
    () =>
      installBlock({
        dirty: store.flags.dirty,
        captureOrCalibration: store.capturing || store.calibrating || store.measuring || state.batchFillOpen,
        busy: state.busy || status?.state === "preparing_output",
      }),
    [state, store],
  );
  const installLabel = portable ? "解压并重启" : "安装并重启";
  const transfer = transferText(u.transfer);
  return (
    <section className="card update-panel" aria-label="软件更新">
      <div className="row spread">
        <div>
          <h2>软件更新</h2>
          <p className="muted" translate="no">
            {format("当前版本 v{0}", FRONTEND_VERSION)}
            {u.result && ` · ${format(development ? "开发版" : portable ? "免安装版" : "安装版")}`}
          </p>
        </div>
        <div className="row">
          <label className="stacked">
            <span className="field-label">更新来源</span>
            <select
              value={stored === "github" || stored === "sealos" ? stored : ""}
              disabled={state.busy || u.activity === "downloading" || u.activity === "installing"}
              onChange={(e) => void store.saveSettings({ update_source: e.target.value === "" ? null : e.target.value })}
            >
              <option value="" translate="no">
                {format("跟随界面语言（{0}）", defaultSourceName(language))}
              </option>
              <option value="sealos">Sealos</option>
              <option value="github">GitHub</option>
            </select>
          </label>
          <button type="button" className="button" disabled={development || u.activity !== "none"} onClick={() => void controller.check()}>
            检查更新
          </button>
        </div>
      </div>
      <div className="update-status">
        {u.activity === "checking" && <p>正在检查更新…</p>}
        {u.activity !== "checking" && development && <p>开发模式下不执行在线更新。</p>}
        {u.activity !== "checking" && !development && u.result?.state === "current" && <p>已是最新版本。</p>}
        {u.activity !== "checking" && !development && u.result?.state === "unpublished" && <p>暂未发布可用的在线更新。</p>}
        {release && !development && (
          <p>
            <strong translate="no">{format("发现新版本 v{0}", release.version ?? "")}</strong>
            {u.activity === "ready" && <span translate="no">{` · ${format("已下载并验证")}`}</span>}
            {u.activity === "installing" && <span translate="no">{` · ${format("正在准备重启…")}`}</span>}
          </p>
        )}
        {u.activity === "downloading" && (
          <div className="update-progress">
            <span>{transfer.label}</span>
            <span translate="no">{transfer.amount}</span>
            <progress max={100} value={transfer.percent} aria-label="下载进度" />
          </div>
        )}
        {release?.notes && (
          <details className="release-notes" open>
            <summary>版本说明</summary>
            <p className="plain" translate="no">
              {release.notes}
            </p>
          </details>
        )}
        {u.error && (
          <p className="note error" role="alert">
            {u.error}
          </p>
        )}
        {u.activity === "ready" && block && <p className="note">{block}</p>}
      </div>
      <div className="row">
        {release && !development && u.activity === "none" && (
          <button type="button" className="button primary" onClick={() => void controller.download()}>
            下载更新
          </button>
        )}
        {(u.activity === "ready" || u.activity === "installing") && (
          <button type="button" className="button primary" disabled={u.activity !== "ready" || block !== undefined} onClick={() => setConfirm(true)}>
            {installLabel}
          </button>
        )}
        <button
          type="button"
          className="button"
          disabled={u.activity === "installing"}
          onClick={() => void openLocation(store, "releases")}
        >
          打开 GitHub 发布页
        </button>
      </div>
      {confirm && release && (
        <Dialog
          title={installLabel}
          onClose={() => setConfirm(false)}
          actions={
            <>
              <button type="button" className="button" data-autofocus onClick={() => setConfirm(false)}>
                取消
              </button>
              <button
                type="button"
                className="button primary"
                disabled={block !== undefined}
                onClick={() => {
                  setConfirm(false);
                  void controller.install();
                }}
              >
                {installLabel}
              </button>
            </>
          }
        >
          <p translate="no">{format("将更新到 v{0}。运行中的映射会停止，已保存的配置会保留。", release.version ?? "")}</p>
          {portable && <p>新版会解压到旁边的新文件夹并自动打开，旧版文件夹会保留。</p>}
        </Dialog>
      )}
    </section>
  );
}
