// "设置与组件": software update, overlays, everyday settings, the four outside components,
// output backends and rates, manual hiding rules, and recovery and diagnostics.
import { useEffect, useState } from "react";
import type { ComponentKind, Settings } from "../bridge/types";
import { Toggle } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { openLocation } from "../library/ops";
import { format } from "../library/text";
import { OverlayPanel } from "../panels/OverlayPanel";
import { engineActive } from "../shell/derived";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import { APP_LIST_NAMES, COMPONENT_NAMES, COMPONENT_ORDER, parseRate, STATUS_LABELS } from "./components-ops";
import { useComponentSession } from "./component-session";
import { UpdatePanel } from "./UpdatePanel";

const DESCRIPTIONS: Record<ComponentKind, string> = {
  hidmaestro: "提供虚拟键盘、鼠标、Xbox 360 和 DualShock 4。安装时会在本机生成签名证书，Windows 会请求管理员授权。",
  hidhide: "安装后由软件自动管理：开始映射时隐藏实体手柄，停止后恢复，无需手动配置。",
  vigem: "安装此驱动后可使用 ViGEm 虚拟手柄。",
  usbip: "创建支持六轴传感器直通、USB 音频与高清触觉的虚拟 DualSense。",
};
const CONSEQUENCES: Record<ComponentKind, string> = {
  hidhide: "卸载后，映射时自动隐藏实体手柄的功能将无法使用。",
  vigem: "卸载后，使用 ViGEmBus 的虚拟 Xbox 360 和 DualShock 4 将无法创建。",
  hidmaestro: "卸载后，使用 HIDMaestro 的键鼠和虚拟手柄输出将无法使用。",
  usbip: "卸载后，虚拟 DualSense 和其他使用 USB/IP 的设备将断开。",
};

interface Device {
  id: string;
  name?: string;
  description?: string;
  listed?: boolean;
  managed?: boolean;
  xinputAvailable?: boolean;
}

function RateEntry(props: { label: string; value: number; disabled: boolean; onSave(value: number): void }) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => setText(String(props.value)), [props.value]);
  const commit = () => {
    const rate = parseRate(text);
    if (rate !== undefined && rate !== props.value) props.onSave(rate);
    else setText(String(props.value));
  };
  return (
    <label className="stacked">
      <span className="field-label">{props.label}</span>
      <span className="row">
        <input
          className="number-entry"
          inputMode="numeric"
          value={text}
          disabled={props.disabled}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              commit();
            } else if (e.key === "Escape") {
              e.preventDefault();
              setText(String(props.value));
            }
          }}
        />
        <span className="muted">Hz</span>
      </span>
    </label>
  );
}

export function SettingsPage(props: PageProps) {
  const { store, state } = props;
  const [session, components] = useComponentSession(store);
  const [uninstalling, setUninstalling] = useState<{ kind: ComponentKind; method: string }>();
  const [gamepadStatus, setGamepadStatus] = useState(false);
  const settings = state.workspace?.settings ?? ({} as Settings);
  const snapshot = state.snapshot;
  const status = snapshot?.status;
  const active = engineActive(status);
  const record = state.componentStatuses;
  const methods = (record?.uninstallMethods ?? {}) as Record<string, string>;
  const plan = store.plan();
  const checking = session.working !== undefined;
  const bridge = store.bridge;

  // Statuses are fetched when the page is shown and on every window focus while it is.
  useEffect(() => {
    void components.recheck();
    const focus = () => void components.refresh();
    window.addEventListener("focus", focus);
    return () => window.removeEventListener("focus", focus);
  }, []);

  if (!bridge) return null;
  const save = (changes: Partial<Settings>, success: string) => void store.saveSettings(changes, { success });
  const rates = (settings.io_rates ?? { polling_hz: 500, output_hz: 500 }) as { polling_hz: number; output_hz: number };
  const follows = rates.output_hz === 0;
  const visibility = (status?.visibility ?? {}) as { active?: boolean; error?: string | null; hidden_paths?: string[]; requested?: boolean };
  const hiddenPaths = new Set((visibility.hidden_paths ?? []).map((p) => p.toUpperCase()));
  const devices = (record?.devices ?? []) as Device[];
  const sync = status?.mouse_display_sync as { live?: boolean; frame_hz?: number; reports_per_frame?: number; vrr?: boolean; fallback_hz?: number } | undefined;
  const hidingLocked = state.busy || visibility.requested === true || visibility.active === true;
  const manages = devices.some((d) => d.managed);
  const legacy = settings.output_backend === "legacy";
  const outputGamepad = status?.output_gamepad as { target?: string; backend?: string; connected?: boolean; player_index?: number | null; sensor_queue_drops?: number; protected_ids?: string[] } | null | undefined;

  return (
    <div className="settings-page">
      <UpdatePanel {...props} />
      <OverlayPanel store={store} state={state} />
      {status?.state === "faulted" && <p className="note error">{status.message}</p>}
      {snapshot && !snapshot.engine_ready && (
        <div className="row note error">
          <span>引擎离线</span>
          <button type="button" className="button small" disabled={state.busy} onClick={() => void store.runner.run(() => bridge.invoke("engine_action", { action: "recover" }), { success: "引擎已重启，请手动启用输出" })}>
            重启引擎
          </button>
        </div>
      )}

      <section className="card" aria-label="日常设置">
        <h2>日常设置</h2>
        <div className="row spread">
          <Toggle
            label="映射时自动隐藏实体手柄"
            checked={settings.auto_hide !== false}
            disabled={state.busy || active}
            onChange={(on) => save({ auto_hide: on }, "自动隐藏设置已保存，下次开始映射时生效")}
          />
          <button type="button" className="button small" onClick={() => store.navigate("controllerStatus")}>
            查看设备与输入
          </button>
        </div>
        <p className="muted small">开始映射时把实体手柄从其他程序隐藏，避免游戏同时读到两个手柄；停止后恢复。</p>
        {settings.auto_hide !== false && record?.hidhide?.status === "missing" && (
          <p className="note">请先安装 HidHide；自动隐藏未就绪时不会开始输出。也可以停止后关闭此设置，自行管理设备隐藏。</p>
        )}
        {visibility.active && <p className="note">实体手柄已隐藏 · 映射会话管理中</p>}
        {visibility.error && <p className="note error">{visibility.error}</p>}
        {typeof record?.error === "string" && record.error && <p className="note error">{record.error}</p>}
        {record?.inverse === true && <p className="note">HidHide 正在使用反向应用列表，可在官方工具中调整。</p>}
        <div className="row spread">
          <span>游戏输出方式</span>
          <button type="button" className="button small" onClick={() => store.navigate("games")}>
            设置当前游戏的输出
          </button>
        </div>
      </section>

      <section className="card" aria-label="组件管理">
        <div className="row spread">
          <div>
            <h2>组件管理</h2>
            <p className="muted">安装或卸载虚拟输出和手柄隐藏所用的系统驱动。</p>
          </div>
          <div className="row">
            <button type="button" className="button" onClick={() => store.openComponentGuide(true)}>
              组件安装指引
            </button>
            <button type="button" className="button" disabled={checking} onClick={() => void components.recheck()}>
              重新检测
            </button>
          </div>
        </div>
        {active && (
          <div className="row note">
            <span>停止映射或观察后，可安装、修复或卸载组件。</span>
            <button type="button" className="button small" disabled={state.busy} onClick={() => void store.stop()}>
              停止映射或观察
            </button>
          </div>
        )}
        <ul className="component-list">
          {COMPONENT_ORDER.map((kind) => {
            const pending = state.pendingRestarts.has(kind);
            const reported = record?.[kind];
            const method = methods[kind];
            const locked = state.busy || active || checking || pending;
            return (
              <li key={kind} className="component-row">
                <div className="component-main">
                  <div className="row">
                    <strong translate="no">{COMPONENT_NAMES[kind]}</strong>
                    <span className={`badge ${reported?.status === "running" && !pending ? "accent" : "warn"}`}>
                      {pending ? "等待重启" : reported ? (STATUS_LABELS[reported.status] ?? reported.status) : "等待检测"}
                    </span>
                  </div>
                  <p className="muted small">{DESCRIPTIONS[kind]}</p>
                  {reported?.error && <p className="small error-text">{reported.error}</p>}
                </div>
                <div className="row">
                  {kind === "hidhide" && reported?.status !== "unsupported" && (
                    <button type="button" className="button small" disabled={locked} onClick={() => void components.repair()}>
                      一键修复 HidHide
                    </button>
                  )}
                  {kind !== "hidhide" && reported?.status === "missing" && (
                    <button type="button" className="button small" disabled={locked} onClick={() => void components.install([kind])}>
                      安装内置组件
                    </button>
                  )}
                  {kind === "usbip" && (
                    <button type="button" className="button small" onClick={() => void openLocation(store, "usbip")}>
                      打开官方安装说明
                    </button>
                  )}
                  {(kind === "vigem" || kind === "hidmaestro") && (
                    <button type="button" className="button small" onClick={() => setGamepadStatus(true)}>
                      检查虚拟手柄
                    </button>
                  )}
                  {method && (
                    <button type="button" className="button small danger" disabled={locked} onClick={() => setUninstalling({ kind, method })}>
                      {session.working === kind ? "正在处理…" : method === "windows" ? "在 Windows 中卸载" : "卸载"}
                    </button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
        {state.componentError && <p className="note error">{state.componentError}</p>}
        {session.result && <p className={`note ${session.result.error ? "error" : ""}`}>{session.result.text}</p>}
      </section>

      <section className="card" aria-label="高级设置">
        <h2>高级设置</h2>
        <p className="muted">按需调整输出实现、设备隐藏和诊断工具。</p>
        <details className="settings-group">
          <summary>输出后端</summary>
          <div className="settings-grid">
            <label className="stacked">
              <span className="field-label">键鼠输出后端</span>
              <select
                value={settings.output_backend ?? "hid_maestro"}
                disabled={state.busy || active}
                onChange={(e) => save({ output_backend: e.target.value }, "输出后端已保存，下次开始映射时生效")}
              >
                <option value="hid_maestro">HIDMaestro · HID 键鼠输出</option>
                <option value="legacy">SendInput / ViGEm · 兼容模式</option>
              </select>
            </label>
            <label className="stacked">
              <span className="field-label">虚拟手柄后端</span>
              <select
                value={legacy ? "vigem" : (settings.gamepad_backend ?? "vigem")}
                disabled={state.busy || active || legacy}
                onChange={(e) => save({ gamepad_backend: e.target.value }, "虚拟手柄后端已保存，下次开始映射时生效")}
              >
                <option value="vigem">ViGEm · 虚拟 Xbox／DS4（推荐）</option>
                <option value="hid_maestro">HIDMaestro · HID 虚拟手柄</option>
              </select>
            </label>
            <RateEntry
              label="输入轮询频率"
              value={rates.polling_hz}
              disabled={state.busy}
              onSave={(polling_hz) => save({ io_rates: { ...rates, polling_hz } }, "输入与输出频率已保存")}
            />
            <RateEntry
              label="固定输出频率"
              value={follows ? rates.polling_hz : rates.output_hz}
              disabled={state.busy || follows || settings.mouse_display_sync === true}
              onSave={(output_hz) => save({ io_rates: { ...rates, output_hz } }, "输入与输出频率已保存")}
            />
          </div>
          <Toggle
            label="固定输出频率跟随输入轮询"
            checked={follows}
            disabled={state.busy}
            onChange={(on) => save({ io_rates: { ...rates, output_hz: on ? 0 : rates.polling_hz } }, "输入与输出频率已保存")}
          />
          <p className="muted small">频率可设为 60–4000 Hz，下次开始映射或观察时生效。</p>
          <Toggle
            label="输出跟随显示刷新"
            checked={settings.mouse_display_sync === true}
            disabled={state.busy || active}
            onChange={(on) => save({ mouse_display_sync: on }, "输出显示同步已保存，下次开始映射时生效")}
          />
          {status?.emitting && settings.mouse_display_sync === true && (
            <p className="muted small" translate="no">
              {sync?.live
                ? `${format("已同步到 {0} Hz · 每帧 {1} 次", sync.frame_hz ?? 0, sync.reports_per_frame ?? 0)}${sync.vrr ? ` · ${translateText("跟随可变刷新率")}` : ""}`
                : sync?.fallback_hz
                  ? format("等待显示同步 · 当前固定 {0} Hz", sync.fallback_hz)
                  : translateText("等待显示同步")}
            </p>
          )}
          <p className="small">
            当前键鼠输出：
            <span>
              {status?.output_backend === "hid_maestro"
                ? "HIDMaestro"
                : status?.output_backend === "legacy" || status?.output_backend === "send_input"
                  ? "SendInput"
                  : status?.emitting
                    ? "状态未知"
                    : "未发送输入"}
            </span>
          </p>
          <p className="small">
            {outputGamepad ? (
              <span translate="no">{`${outputGamepad.target ?? ""} · ${{ usbip: "USB/IP", vigem: "ViGEm", hid_maestro: "HIDMaestro" }[outputGamepad.backend ?? ""] ?? outputGamepad.backend ?? ""}`}</span>
            ) : (
              "当前没有运行中的虚拟手柄输出"
            )}
          </p>
        </details>
        <details className="settings-group">
          <summary>手动管理隐藏规则</summary>
          {(visibility.requested || visibility.active) && <p className="note">自动隐藏会话运行期间，请先停止映射，再手动修改隐藏规则。</p>}
          <div className="row">
            <button
              type="button"
              className="button small"
              disabled={hidingLocked || !record?.controlAvailable || !record?.cliAvailable}
              onClick={() => void componentAction(props, "allow", "", false, components.refresh.bind(components))}
            >
              {record?.engineAllowed ? "重新确认引擎权限" : "允许引擎读取手柄"}
            </button>
            <button type="button" className="button small" onClick={() => void openLocation(store, "hidhide")}>
              官方管理工具
            </button>
            <button
              type="button"
              className="button small"
              disabled={hidingLocked || active || !(manages || visibility.error || visibility.active)}
              onClick={() => void componentAction(props, "restore", "", false, components.refresh.bind(components))}
            >
              恢复本应用的隐藏规则
            </button>
          </div>
          <ul className="device-rules">
            {devices.map((d) => (
              <li key={d.id} className="row spread">
                <span>
                  <strong translate="no">{d.name || d.description}</strong>{" "}
                  <span className="muted small">
                    {d.listed ? "已在隐藏列表" : "当前可见"}
                    {hiddenPaths.has(d.id.toUpperCase()) ? ` · ${translateText("自动会话管理")}` : d.managed ? ` · ${translateText("本应用管理")}` : ""}
                  </span>
                </span>
                {d.managed ? (
                  <button type="button" className="button small" disabled={hidingLocked || !record?.cliAvailable} onClick={() => void componentAction(props, "show", d.id, false, components.refresh.bind(components))}>
                    恢复可见
                  </button>
                ) : (
                  <button
                    type="button"
                    className="button small"
                    disabled={hidingLocked || !record?.cliAvailable || d.listed === true || record?.inverse === true}
                    onClick={() => void componentAction(props, "hide", d.id, d.xinputAvailable === true, components.refresh.bind(components))}
                  >
                    {d.listed ? "其他规则管理" : "隐藏游戏接口"}
                  </button>
                )}
              </li>
            ))}
          </ul>
        </details>
        <details className="settings-group">
          <summary>
            运行与恢复 <span className="muted small">{snapshot?.engine_ready ? "引擎已连接" : "引擎离线"}</span>
          </summary>
          <div className="row">
            <button type="button" className="button small" disabled={state.busy} onClick={() => void store.runner.run(() => bridge.invoke("engine_action", { action: "recover" }), { success: "引擎已重启，请手动启用输出" })}>
              重启引擎
            </button>
            <button type="button" className="button small" disabled={state.busy} onClick={() => void exportDiagnostics(props)}>
              导出诊断
            </button>
            <button type="button" className="button small" onClick={() => void openLocation(store, "data")}>
              打开数据目录
            </button>
            <button
              type="button"
              className="button small"
              disabled={state.busy}
              onClick={() =>
                void store.runner.run(
                  async () => {
                    await bridge.invoke("restore_backup", { id: "settings" });
                    await store.loadWorkspace();
                  },
                  { success: "已恢复设置备份" },
                )
              }
            >
              恢复设置备份
            </button>
          </div>
          <p className="small" translate="no">{`${translateText("自动恢复次数 ")}${snapshot?.restart_count ?? 0}`}</p>
          <p className="small muted" translate="no">
            {state.workspace?.data_dir}
          </p>
          <p className="field-label">最近诊断记录</p>
          {snapshot?.logs.length ? <pre className="log-lines">{snapshot.logs.join("\n")}</pre> : <p className="muted small">暂无错误记录。</p>}
        </details>
      </section>
      {uninstalling && (
        <UninstallDialog
          {...props}
          kind={uninstalling.kind}
          method={uninstalling.method}
          needed={plan.items.some((i) => i.kind === uninstalling.kind)}
          onClose={() => setUninstalling(undefined)}
          onConfirm={() => {
            const { kind, method } = uninstalling;
            setUninstalling(undefined);
            void components.uninstall(kind, method);
          }}
        />
      )}
      {gamepadStatus && <GamepadStatusDialog {...props} onClose={() => setGamepadStatus(false)} />}
    </div>
  );
}

// The command decodes every argument, so the actions without a device send an empty id and no
// XInput companion.
async function componentAction(props: PageProps, action: "allow" | "hide" | "show" | "restore", deviceId: string, xinput: boolean, refresh: () => Promise<void>) {
  await props.store.runner.run(async () => {
    try {
      await props.store.bridge!.invoke("component_action", { action, deviceId, xinput });
    } finally {
      await refresh();
    }
  });
}

async function exportDiagnostics(props: PageProps) {
  const bridge = props.store.bridge!;
  await props.store.runner.run(async () => {
    const path = await bridge.dialog.save({
      title: translateText("导出诊断"),
      defaultPath: "pivora-diagnostics.json",
      filters: [{ name: "JSON", extensions: ["json"] }],
    });
    if (path) await bridge.invoke("export_diagnostics", { path });
  });
}

function UninstallDialog(props: PageProps & { kind: ComponentKind; method: string; needed: boolean; onClose(): void; onConfirm(): void }) {
  const { kind, method, state } = props;
  const current = ((state.componentStatuses?.uninstallMethods ?? {}) as Record<string, string>)[kind];
  const windows = method === "windows";
  return (
    <Dialog
      title={format("卸载 {0}？", COMPONENT_NAMES[kind])}
      onClose={props.onClose}
      actions={
        <>
          <button type="button" className="button" onClick={props.onClose}>
            取消
          </button>
          <button type="button" className="button danger" disabled={current !== method || state.busy} onClick={props.onConfirm}>
            {windows ? "打开 Windows 已安装的应用" : "确认卸载"}
          </button>
        </>
      }
    >
      <p>{CONSEQUENCES[kind]}</p>
      {props.needed && <p className="note">{`${translateText("当前配置需要此组件。")}${translateText(" 卸载后，请调整对应设置或重新安装，再启动映射。")}`}</p>}
      <p className="muted">这是系统共享驱动，其他使用它的软件也会受到影响。</p>
      {windows && <p translate="no">{format("在 Windows 的应用列表中选择 {0}，然后点击卸载。", APP_LIST_NAMES[kind])}</p>}
      {windows && kind !== "usbip" && <p className="muted">如果列表里找不到这个驱动，可使用原安装程序修复后再卸载。</p>}
    </Dialog>
  );
}

function GamepadStatusDialog(props: PageProps & { onClose(): void }) {
  const status = props.state.snapshot?.status;
  const pad = status?.output_gamepad as
    | { target?: string; backend?: string; connected?: boolean; player_index?: number | null; sensor_queue_drops?: number; protected_ids?: string[] }
    | null
    | undefined;
  const names: Record<string, string> = { xbox_360: "Xbox 360", dualshock_4: "DualShock 4", dualsense: "DualSense" };
  return (
    <Dialog title="虚拟手柄运行状态" onClose={props.onClose} actions={<button type="button" className="button" onClick={() => void openLocation(props.store, "gamepads")}>打开传统游戏控制器窗口</button>}>
      {pad ? (
        <>
          <p>
            <strong>{pad.connected === false ? "虚拟手柄连接异常" : "虚拟手柄已建立"}</strong>
            <span translate="no">{` · ${names[pad.target ?? ""] ?? pad.target ?? ""}`}</span>
          </p>
          <p translate="no">{`${translateText("运行后端：")}${pad.backend ?? ""}`}</p>
          {(pad.sensor_queue_drops ?? 0) > 0 && <p className="muted small" translate="no">{format("已丢弃 {0} 个传感器报告", pad.sensor_queue_drops ?? 0)}</p>}
          {typeof pad.player_index === "number" ? (
            <p translate="no">{`${translateText("XInput 玩家槽位：")}${pad.player_index + 1} / 4`}</p>
          ) : pad.target === "xbox_360" ? (
            <p className="muted">本设备的 XInput 接口已通过就绪检查；HIDMaestro 未提供玩家槽位查询。</p>
          ) : null}
          {status?.profile_name && <p translate="no">{`${translateText("正在运行的配置：")}${status.profile_name}`}</p>}
          {status?.binding_capture && <p className="note">正在录入，输出暂时释放；虚拟设备和隐藏会话保持连接。</p>}
          {(pad.protected_ids ?? []).length > 0 && (
            <>
              <p className="field-label">设备标识</p>
              <pre className="log-lines">{(pad.protected_ids ?? []).join("\n")}</pre>
            </>
          )}
        </>
      ) : (
        <>
          <p>
            <strong>当前没有运行中的虚拟手柄输出</strong>
          </p>
          <p className="muted">在游戏配置中选择虚拟手柄并启动映射后，这里显示设备和连接状态。</p>
          {status?.message && <p className="muted small">{status.message}</p>}
        </>
      )}
      <p className="muted small">XInput 游戏最多识别 4 个手柄槽位；槽位被其他手柄占用时，游戏可能读到错误的手柄。</p>
    </Dialog>
  );
}
