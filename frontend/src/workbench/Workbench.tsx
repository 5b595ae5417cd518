// The workbench: the selected controller with its live input, the profile being edited with its
// output and gyro mode, the way to every page, and the four-step quick start.
import "./workbench.css";
import { useRef, useState } from "react";
import { Controller } from "../controller/Controller";
import { useControllerLayout } from "../controller/layout-preference";
import { translateText } from "../i18n/translate";
import { selectedDevice, usableControllerCount } from "../shell/derived";
import type { GameTab, GuideStep, Page } from "../shell/store";
import { Dialog } from "../ui/Dialog";
import type { PageProps } from "../ui/MainWindow";
import { deviceStateText, gyroModeText, liveInput, outputName, pressedLabels, tuningSummary, usableDevice } from "./summary";

const TOOLS: readonly [Page, GameTab | undefined, string, string][] = [
  ["games", "actions", "游戏配置", "设置按键、摇杆和游戏动作"],
  ["games", "motion", "调校体感", "调整方向、灵敏度和防抖"],
  ["controllerStatus", undefined, "设备与输入", "查看输入与校准"],
  ["profiles", undefined, "配置库", "管理、导入游戏配置"],
  ["switching", undefined, "自动切换", "设置配置切换规则"],
  ["settings", undefined, "设置与组件", "软件偏好、驱动与输出"],
];

export const GUIDE_STEPS: readonly [GuideStep, string][] = [
  ["components", "准备组件"],
  ["input", "检查手柄输入"],
  ["profile", "选择游戏配置"],
  ["mapping", "启动映射"],
];

const COMPONENT_NAMES: Readonly<Record<string, string>> = {
  hidmaestro: "HIDMaestro",
  hidhide: "HidHide",
  vigem: "ViGEmBus",
  usbip: "usbip-win2",
};

export function Workbench({ store, state }: PageProps) {
  const [guideOpen, setGuideOpen] = useState(false);
  const guideButton = useRef<HTMLButtonElement>(null);
  const status = state.snapshot?.status;
  const device = selectedDevice(state.snapshot, state.devicePath);
  const live = liveInput(device, status);
  const layout = useControllerLayout(device);
  const gamepadMode = status?.ui_navigation === true;
  const profile = state.draft?.profile;
  const tuning = profile ? tuningSummary(profile) : undefined;
  const count = usableControllerCount(state.snapshot);
  const pressed = live ? pressedLabels(status, layout) : [];
  const sessionName = status?.profile_name && status.emitting ? status.profile_name : undefined;

  const go = (page: Page, tab?: GameTab) => {
    if (guideOpen) {
      setGuideOpen(false);
      requestAnimationFrame(() => {
        if (!document.querySelector("dialog[open]")) guideButton.current?.focus();
      });
    }
    store.navigate(page, tab);
  };

  return (
    <div className="workbench">
      <p className="purpose muted">将手柄操作转换为键盘、鼠标或虚拟手柄输入，支持体感瞄准。</p>
      <div className="workbench-grid">
        <section className="card input-panel" aria-label="手柄输入">
          <div className="card-head">
            <h2>手柄输入</h2>
            <button type="button" className="button small" onClick={() => go("controllerStatus")}>
              管理设备
            </button>
          </div>
          {!device ? (
            <div className="empty-device">
              <strong>{count > 0 ? "选择映射使用的手柄" : "等待手柄连接"}</strong>
              <p className="muted">{count > 0 ? "在设备页选择手柄接口并检查输入。" : "连接手柄或 2.4G 接收器，然后检查设备与输入。"}</p>
              <button type="button" className="button" onClick={() => go("controllerStatus")}>
                设备与输入
              </button>
            </div>
          ) : (
            <>
              <div className="device-line">
                <strong translate="no">{device.name}</strong>
                <span className={`state-pill ${live ? "live" : ""}`}>{deviceStateText(device, live, status)}</span>
                {device.open_error && (
                  <span className="muted" translate="no">
                    {device.open_error}
                  </span>
                )}
              </div>
              <Controller device={device} status={live ? status : null} layout={layout} className="workbench-controller" />
              <div className="pressed">
                {pressed.length > 0 ? (
                  pressed.map((label, i) => (
                    <span key={i} className="tag" translate="no">
                      {label}
                    </span>
                  ))
                ) : (
                  <span className="muted">{live ? "按下按键或转动摇杆，查看实时反馈。" : "在「设备与输入」开始观察，查看实时读数。"}</span>
                )}
              </div>
              <details className="samples">
                <summary>查看采样数据</summary>
                {gamepadMode ? (
                  <p className="muted">手柄操作模式仅预览按键和摇杆。</p>
                ) : (
                  live &&
                  device.gyro && (
                    <dl className="sample-list">
                      <dt>体感事件</dt>
                      <dd translate="no">{status?.stats?.gyro_hz !== undefined ? `${Math.round(status.stats.gyro_hz)} Hz` : "—"}</dd>
                      {(["陀螺仪 X", "陀螺仪 Y", "陀螺仪 Z"] as const).map((label, i) => (
                        <div key={label} className="sample-row">
                          <dt>{label}</dt>
                          <dd translate="no">{`${(status?.gyro?.[i] ?? 0).toFixed(1)} °/s`}</dd>
                        </div>
                      ))}
                    </dl>
                  )
                )}
              </details>
            </>
          )}
        </section>
        <section className="card profile-panel" aria-label="编辑中的配置">
          <div className="card-head">
            <h2>编辑中的配置</h2>
            <button type="button" className="button small" ref={guideButton} onClick={() => setGuideOpen(true)}>
              快速上手
            </button>
          </div>
          <span className="muted">当前配置</span>
          <strong className="profile-name" translate="no">
            {profile ? profile.name : translateText("选择游戏配置")}
          </strong>
          {profile ? (
            <dl className="summary-list">
              <dt>输出方式</dt>
              <dd>{outputName(profile)}</dd>
              <dt>体感控制</dt>
              <dd>{gyroModeText(profile)}</dd>
              {sessionName && (
                <>
                  <dt>会话配置</dt>
                  <dd translate="no">{sessionName}</dd>
                </>
              )}
            </dl>
          ) : (
            <p className="muted">从配置库选择配置，或新建自己的游戏配置。</p>
          )}
          {tuning && (
            <div className="tuning">
              <h3 className="block-title">调校参数</h3>
              <dl className="summary-list">
                {tuning.sensitivity && (
                  <>
                    <dt>水平 / 垂直灵敏度</dt>
                    <dd translate="no">{tuning.sensitivity}</dd>
                  </>
                )}
                <dt>平滑时间</dt>
                <dd>{tuning.smoothing}</dd>
              </dl>
            </div>
          )}
        </section>
      </div>
      <div className="tool-grid">
        {TOOLS.map(([page, tab, title, description], i) => (
          <button key={title} type="button" className={`tool-card ${i < 2 ? "large" : ""}`} onClick={() => go(page, tab)}>
            <strong>{title}</strong>
            <span className="muted">{description}</span>
          </button>
        ))}
      </div>
      {guideOpen && <QuickStart {...{ store, state }} live={live} onClose={() => setGuideOpen(false)} go={go} />}
    </div>
  );
}

function QuickStart(props: PageProps & { live: boolean; onClose(): void; go(page: Page, tab?: GameTab): void }) {
  const { store, state } = props;
  const step = state.guideStep;
  const at = GUIDE_STEPS.findIndex(([id]) => id === step);
  const plan = store.plan();
  const device = selectedDevice(state.snapshot, state.devicePath);
  const usable = usableDevice(device) ? device : undefined;
  const status = state.snapshot?.status;
  const layout = useControllerLayout(device);
  const profile = state.draft?.profile;
  const last = at === GUIDE_STEPS.length - 1;
  return (
    <Dialog
      title="快速上手"
      className="wide"
      onClose={props.onClose}
      actions={
        <>
          {at > 0 && (
            <button type="button" className="button" onClick={() => store.setGuideStep(GUIDE_STEPS[at - 1]![0])}>
              上一步
            </button>
          )}
          <button
            type="button"
            className="button primary"
            onClick={() => {
              if (last) {
                store.setGuideStep("components");
                props.onClose();
              } else store.setGuideStep(GUIDE_STEPS[at + 1]![0]);
            }}
          >
            {last ? "完成" : "下一步"}
          </button>
        </>
      }
    >
      <ol className="guide-steps">
        {GUIDE_STEPS.map(([id, title]) => (
          <li key={id} aria-current={id === step ? "step" : undefined}>
            {title}
          </li>
        ))}
      </ol>
      <div className="guide-body">
        {step === "components" && (
          <>
            <strong>{plan.ready ? "所需组件已就绪" : "先准备组件，再开始映射"}</strong>
            {plan.items.length > 0 && <p translate="no">{plan.items.map((item) => COMPONENT_NAMES[item.kind] ?? item.kind).join(" · ")}</p>}
            <p className="muted">安装指引会按当前输出方式列出所需组件，显示安装状态，并提供安装入口。</p>
            <button
              type="button"
              className="button"
              onClick={() => {
                props.onClose();
                store.openComponentGuide(true);
              }}
            >
              组件安装指引
            </button>
          </>
        )}
        {step === "input" && (
          <>
            {usable ? (
              <p>
                <strong translate="no">{usable.name}</strong> <span className="tag">{props.live ? "输入监测中" : "输入未开始"}</span>
              </p>
            ) : (
              <strong>请选择可用的实体手柄</strong>
            )}
            {props.live && usable && <Controller device={usable} status={status} layout={layout} className="guide-controller" />}
            <p className="muted">
              {props.live && usable
                ? (status?.state === "observing" || status?.state === "navigating") && !status.emitting
                  ? "按下按键或转动摇杆，查看实时反馈。"
                  : ""
                : !usable
                  ? "连接手柄后，点击重新检测。"
                  : profile
                    ? "在「设备与输入」开始观察，查看实时读数。"
                    : "先选择游戏配置，再到「设备与输入」开始观察。"}
            </p>
            <button type="button" className="button" onClick={() => props.go("controllerStatus")}>
              设备与输入
            </button>
          </>
        )}
        {step === "profile" && (
          <>
            {profile ? (
              <p>
                <strong translate="no">{profile.name}</strong> · {outputName(profile)}
              </p>
            ) : (
              <strong>尚未选择配置</strong>
            )}
            <p className="muted">从配置库选择配置，或新建自己的游戏配置。</p>
            <button type="button" className="button" onClick={() => props.go("profiles")}>
              配置库
            </button>
          </>
        )}
        {step === "mapping" && (
          <>
            <p>确认组件、手柄和配置后，点击顶栏的「启动映射」，再进入游戏。</p>
            <p>
              <kbd>F12</kbd> 停止映射
            </p>
            <p className="muted">需要调整按键或摇杆时，打开游戏配置。</p>
            <button type="button" className="button" onClick={() => props.go("games", "actions")}>
              游戏配置
            </button>
          </>
        )}
      </div>
    </Dialog>
  );
}
