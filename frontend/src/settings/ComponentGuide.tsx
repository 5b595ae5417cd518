// The component notice under the toolbar and the guide dialog "组件安装指引".
import { useEffect } from "react";
import { readStored, writeStored } from "../storage";
import { engineActive } from "../shell/derived";
import { openLocation } from "../library/ops";
import { format } from "../library/text";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import { COMPONENT_NAMES, STATUS_LABELS } from "./components-ops";
import { GUIDE_KEY, useComponentSession } from "./component-session";
import { guideText, noticeText } from "./notice";

export function ComponentNotice({ store, state }: PageProps) {
  const [session] = useComponentSession(store);
  const plan = store.plan();
  const text = noticeText(plan, state.componentError, state.pendingRestarts.size > 0);
  // The shell opens the guide by itself once, while blocking items exist and it was never closed.
  useEffect(() => {
    if (plan.checked && plan.blocking.length > 0 && readStored(GUIDE_KEY) !== "seen" && !state.componentGuideOpen) {
      store.openComponentGuide(true);
    }
  }, [plan.checked, plan.blocking.length]);
  if (!text || !store.bridge) return null;
  const checking = session.working !== undefined;
  return (
    <div className="component-notice" role="status">
      <div>
        <strong>{text.title}</strong>
        <span className="muted" title={text.text}>
          {text.text}
        </span>
      </div>
      <button
        type="button"
        className="button small"
        disabled={state.busy || store.capturing || store.calibrating || store.measuring || checking}
        onClick={() => store.openComponentGuide(true)}
      >
        组件安装指引
      </button>
    </div>
  );
}

export function ComponentGuide({ store, state }: PageProps) {
  const [session, components] = useComponentSession(store);
  if (!state.componentGuideOpen) return null;
  const plan = store.plan();
  const { heading, note } = guideText(plan);
  const active = engineActive(state.snapshot?.status);
  const readyCount = plan.items.filter((i) => i.status === "running").length;
  const locked = state.busy || active;
  const close = () => {
    writeStored(GUIDE_KEY, "seen");
    components.dismissResult();
    store.openComponentGuide(false);
  };
  return (
    <Dialog
      title="组件安装指引"
      className="wide guide"
      onClose={close}
      actions={
        <>
          <button type="button" className="button" onClick={() => { close(); store.navigate("settings"); }}>
            查看全部组件与输出设置
          </button>
          <button type="button" className="button" disabled={state.busy} onClick={() => void components.recheck()}>
            重新检测组件
          </button>
          {plan.installable.length > 0 && (
            <button type="button" className="button primary" disabled={locked} onClick={() => void components.install(plan.installable.map((i) => i.kind))}>
              {session.working === "all" && session.installingNow
                ? format("正在安装：{0}", COMPONENT_NAMES[session.installingNow])
                : "一键安装所需组件"}
            </button>
          )}
          <button type="button" className="button" onClick={close}>
            {plan.ready ? "完成" : "稍后设置"}
          </button>
        </>
      }
    >
      <h3 className="guide-heading">{heading}</h3>
      <p className="muted">安装 Pivora 后，还需要为所用功能准备系统组件。下方只列出当前配置需要的项目。</p>
      <p className="row">
        <span className="muted">当前配置</span>
        {state.draft ? <strong translate="no">{state.draft.profile.name}</strong> : <strong>尚未选择配置</strong>}
        <span className="badge" translate="no">
          {format("已就绪 {0} / {1}", readyCount, plan.items.length)}
        </span>
      </p>
      {!plan.checked && !state.componentError && <p className="muted">正在检查所需组件…</p>}
      {state.componentError && (
        <p className="note error">
          <span translate="no">{state.componentError}</span> 组件检测未完成，请重新检测或查看组件设置。
        </p>
      )}
      {session.result && <p className={`note ${session.result.error ? "error" : ""}`}>{session.result.text}</p>}
      {state.pendingRestarts.size > 0 && <p className="note">请保存工作并重启 Windows，以完成驱动变更。</p>}
      {active && (
        <div className="row note">
          <span>停止映射或观察后可安装或修复组件。</span>
          <button type="button" className="button small" disabled={state.busy} onClick={() => void store.stop()}>
            停止映射或观察
          </button>
        </div>
      )}
      <ol className="guide-items">
        {plan.items.map((item, index) => {
          const error = state.componentStatuses?.[item.kind]?.error;
          return (
            <li key={item.kind} className={item.status === "running" ? "done" : ""}>
              <div className="row">
                <span className="guide-mark" aria-hidden="true">
                  {item.status === "running" ? "✓" : String(index + 1)}
                </span>
                <strong translate="no">{COMPONENT_NAMES[item.kind]}</strong>
                <span className={`badge ${item.status === "running" ? "accent" : "warn"}`}>{STATUS_LABELS[item.status] ?? item.status}</span>
              </div>
              <p className="muted small">{item.purpose}</p>
              {item.status === "stopped" && <p className="small">已安装但尚未运行。先重启 Windows，再重新检测；仍未就绪时到组件设置中检查。</p>}
              {(item.status === "partial" || item.status === "incompatible") && item.kind !== "hidhide" && (
                <p className="small">可在组件管理中查看原因并卸载，或使用原安装程序修复。</p>
              )}
              {error && <p className="small error-text">{error}</p>}
              <div className="row">
                {item.kind === "usbip" && item.status !== "running" && (
                  <button type="button" className="button small" onClick={() => void openLocation(store, "usbip")}>
                    打开官方安装说明
                  </button>
                )}
                {item.status === "missing" && (
                  <button type="button" className="button small" disabled={locked} onClick={() => void components.install([item.kind])}>
                    {session.working === item.kind ? "正在安装…" : format("安装 {0}", COMPONENT_NAMES[item.kind])}
                  </button>
                )}
                {item.kind === "hidhide" && !["running", "missing", "restart_required", "unsupported"].includes(item.status) && (
                  <button type="button" className="button small" disabled={locked} onClick={() => void components.repair()}>
                    {session.working === "repair" ? "正在修复 HidHide…" : "一键修复 HidHide"}
                  </button>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      {note && <p className="muted">{note}</p>}
    </Dialog>
  );
}
