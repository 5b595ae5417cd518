// The devices page: choose and observe a controller, watch its live input on a 3D or flat
// drawing, its motion readouts and the mapping's final output, and reach the overlay and sensor
// panels and the diagnostics. Every operation is a callback of the shell.
import "./devices.css";
import { lazy, type ReactNode, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Bridge } from "../bridge/client";
import type { EngineSnapshot, EngineStatus, InputDevice, MouseSample, OutputPreview, PadSample } from "../bridge/types";
import { Controller, ControllerLayoutPicker } from "../controller/Controller";
import { resolveLayout, useLayoutPreference } from "../controller/layout-preference";
import { deviceLayout, layoutLabel } from "../controller/vocabulary";
import type { Unavailable } from "../controller3d/Controller3D";
import { orientationFromStatus, poseAngles, type Quat, relativeModelPose } from "../controller3d/pose";
import { useLanguage } from "../i18n/language";
import { translateText } from "../i18n/translate";
import { inputLabels, padButtonNames } from "../vocab/inputs";
import {
  clearRecord,
  currentStatus,
  deviceStatus,
  emptyRecord,
  type HistoryRecord,
  liveStatusLine,
  mergeRecord,
  type MouseMode,
  mouseClock,
  mouseSeries,
  outputOn,
  readout,
  type StatusEvent,
  stickSeries,
  stopLabel,
} from "./preview";
import { Trajectory, VirtualPad, type WaveSource, Waveform } from "./Waveform";

const Controller3D = lazy(() => import("../controller3d/Controller3D"));

export interface DevicePageProps {
  snapshot?: EngineSnapshot;
  devicePath: string;
  device?: InputDevice;
  active: boolean;
  busy: boolean;
  canObserve: boolean;
  calibration?: ReactNode;
  controllerOverlay?: ReactNode;
  revealCalibration: boolean;
  bridge?: Bridge;
  onSelect(path: string): void;
  onObserve(): void;
  onStop(): void;
  onScan(): void;
  onSettings(): void;
}

const deviceKind = (d: InputDevice) => (d.origin === "virtual" ? "虚拟手柄" : d.gyro ? "体感可用" : "无体感");

/** Follows "engine-status" while the page is open; renewed on every engine restart. */
function useStatusEvents(bridge: Bridge | undefined, restartCount: number | undefined): StatusEvent | undefined {
  const [event, setEvent] = useState<StatusEvent>();
  useEffect(() => {
    if (!bridge) return;
    let closed = false;
    let unlisten: (() => Promise<void>) | undefined;
    bridge
      .listen<EngineStatus>("engine-status", (status) => {
        if (!closed) setEvent({ status, received: performance.now(), restartCount });
      })
      .then(
        (stop) => {
          if (closed) void stop().catch(() => undefined);
          else unlisten = stop;
        },
        () => undefined,
      );
    return () => {
      closed = true;
      void unlisten?.().catch(() => undefined);
    };
  }, [bridge, restartCount]);
  return event;
}

export default function DevicePage(props: DevicePageProps) {
  useLanguage();
  const event = useStatusEvents(props.bridge, props.snapshot?.restart_count);
  const current = currentStatus(event, props.snapshot, performance.now());
  const live = deviceStatus(current, props.devicePath);
  const calibrationFold = useRef<HTMLDetailsElement>(null);
  // The view choice lasts as long as the monitor's device path and engine run do: a pad that
  // drops out for a moment takes the monitor away but finds its choice again when it returns.
  const monitor = `${props.devicePath}|${props.snapshot?.restart_count ?? 0}`;
  const [view, setView] = useState<{ monitor: string; follow: boolean }>();
  const followPose = view?.monitor === monitor ? view.follow : true;

  useEffect(() => {
    if (!props.revealCalibration || !props.calibration) return;
    const fold = calibrationFold.current;
    if (!fold) return;
    fold.open = true;
    const frame = requestAnimationFrame(() => fold.scrollIntoView({ block: "start" }));
    return () => cancelAnimationFrame(frame);
  }, [props.revealCalibration, props.calibration !== undefined]);

  return (
    <div className="devices-page">
      <Connection {...props} current={current} />
      {/* A remembered interface that is not connected gets no monitor: there is nothing to watch. */}
      {props.devicePath !== "" && props.device && (
        <LiveMonitor
          key={monitor}
          device={props.device}
          status={live}
          followPose={followPose}
          onFollowPose={(follow) => setView({ monitor, follow })}
        />
      )}
      {props.controllerOverlay}
      {props.calibration && (
        <details className="card fold" ref={calibrationFold}>
          <summary>
            <strong>设备校准</strong>
            <span className="muted">静止校准 · 六面校准 · 设备方向与噪声</span>
          </summary>
          {props.calibration}
        </details>
      )}
      <Diagnostics {...props} live={live} />
    </div>
  );
}

function Connection(props: DevicePageProps & { current: EngineStatus | undefined }) {
  const devices = props.snapshot?.devices ?? [];
  const listed = devices.some((d) => d.path === props.devicePath);
  const pads = devices.filter((d) => d.gamepad && d.path);
  const physical = devices.filter((d) => d.gamepad && d.origin !== "virtual");
  const broken = physical.filter((d) => d.open_error);
  const current = props.current;
  const output = outputOn(current);
  const engineReady = props.snapshot?.engine_ready === true;
  return (
    <section className="card connection" aria-label="连接状态">
      <h2>连接状态</h2>
      <div className="connection-row">
        <label className="field">
          <span>映射使用的手柄</span>
          <select
            className="field-select"
            value={props.devicePath}
            disabled={props.active || props.busy}
            onChange={(e) => props.onSelect(e.currentTarget.value)}
          >
            <option value="">选择手柄接口</option>
            {props.devicePath !== "" && !listed && <option value={props.devicePath}>上次选择的接口 · 等待连接</option>}
            {pads.map((d) => (
              <option key={d.path} value={d.path} disabled={d.origin === "virtual" || Boolean(d.open_error)} translate="no">
                {`${d.name} · ${translateText(deviceKind(d))} · ${d.buttons?.length ?? 0}${translateText(" 键")}`}
              </option>
            ))}
          </select>
        </label>
        <div className="row">
          {props.active ? (
            <button type="button" className={`button ${output ? "danger" : ""}`} disabled={props.busy} onClick={props.onStop}>
              {stopLabel(current)}
            </button>
          ) : (
            <button type="button" className="button primary" disabled={!props.canObserve || props.busy} onClick={props.onObserve}>
              开始观察输入
            </button>
          )}
          <button
            type="button"
            className="button"
            disabled={!engineReady || props.active || props.busy}
            title={props.active ? "停止后可重新检测" : undefined}
            onClick={props.onScan}
          >
            重新检测
          </button>
        </div>
      </div>
      {physical.length === 0 && <p className="muted">连接手柄后，点击重新检测。</p>}
      {props.device && (
        <p className="muted">
          <span translate="no">{props.device.name}</span>
          {" · "}
          {props.device.gyro ? "体感可用" : "无体感"}
        </p>
      )}
      {broken.map((d) => (
        <p key={d.path} className="note error" role="alert">
          <span translate="no">{`${d.name}: ${d.open_error}`}</span>
        </p>
      ))}
      {broken.length > 0 && (
        <button type="button" className="button" onClick={props.onSettings}>
          检查驱动与读取权限
        </button>
      )}
      {(current?.state === "faulted" || current?.state === "waiting") && current.message && (
        <p className={`note ${current.state === "faulted" ? "error" : ""}`} role={current.state === "faulted" ? "alert" : undefined}>
          {current.message}
        </p>
      )}
    </section>
  );
}

function LiveMonitor({
  device,
  status,
  followPose,
  onFollowPose: setFollowPose,
}: {
  device?: InputDevice;
  status?: EngineStatus;
  followPose: boolean;
  onFollowPose: (follow: boolean) => void;
}) {
  const [unavailable, setUnavailable] = useState<Unavailable>();
  const [zero, setZero] = useState<{ revision: number; pose: Quat }>();
  const [mode, setMode] = useState<"motion" | "output">(device?.gyro ? "motion" : "output");
  const preference = useLayoutPreference();
  const gyro = device?.gyro === true;
  const orientation = gyro ? orientationFromStatus(status) : undefined;
  const pose = orientation
    ? relativeModelPose(orientation, zero && status && zero.revision === status.revision ? zero.pose : undefined)
    : undefined;
  const show3d = followPose && pose !== undefined && unavailable === undefined;
  const resolved = resolveLayout(preference, device);
  const labelLayout = show3d ? deviceLayout(device) : resolved;
  const split = (device?.touchpads ?? 0) >= 2;
  const pressed = padButtonNames.filter((_, i) => status?.buttons?.[i] === true);
  const onUnavailable = useCallback((reason: Unavailable) => setUnavailable(reason), []);
  const ps = labelLayout === "ps";
  const trigger = (i: number) => readout(typeof status?.axes?.[i] === "number" ? status.axes[i]! * 100 : undefined, 0, "%");
  const flat = <Controller device={device} status={status} layout={resolved} />;

  return (
    <section className="card live-monitor" aria-label="实时输入">
      <header className="section-head">
        <div>
          <h2>实时输入</h2>
          <p className="muted live-line">{liveStatusLine(status)}</p>
        </div>
        <div className="row">
          {!show3d && <ControllerLayoutPicker />}
          {gyro && (
            <div className="segmented" role="group" aria-label="手柄预览视角">
              <button
                type="button"
                aria-pressed={show3d}
                disabled={pose === undefined || unavailable !== undefined}
                onClick={() => setFollowPose(true)}
              >
                跟随姿态
              </button>
              <button type="button" aria-pressed={!show3d} onClick={() => setFollowPose(false)}>
                固定正视
              </button>
            </div>
          )}
        </div>
      </header>
      <div className="monitor-grid">
        <div className="monitor-main">
          <div className="preview-stage">
            {show3d ? (
              <Suspense fallback={flat}>
                <Controller3D device={device} status={status} pose={pose} onUnavailable={onUnavailable} />
              </Suspense>
            ) : (
              flat
            )}
          </div>
          {unavailable && (
            <p className="note">
              {unavailable === "graphics" ? "三维图形功能暂时不可用，已切换到固定正视。" : "三维模型文件载入失败，已切换到固定正视。"}
            </p>
          )}
          <div className="chips" aria-live="off">
            {pressed.length > 0 ? (
              pressed.map((name) => (
                <span key={name} className="chip live" translate="no">
                  {layoutLabel(name, labelLayout, split)}
                </span>
              ))
            ) : (
              <span className="muted">{status ? "当前无按键按下。" : "等待输入"}</span>
            )}
            <span className="trigger-readout" translate="no">
              {`${ps ? "L2" : "LT"} ${status ? trigger(4) : "—"}`}
            </span>
            <span className="trigger-readout" translate="no">
              {`${ps ? "R2" : "RT"} ${status ? trigger(5) : "—"}`}
            </span>
          </div>
        </div>
        <aside className="monitor-side">
          <div className="segmented" role="group" aria-label="实时信号视图">
            <button type="button" aria-pressed={mode === "motion"} onClick={() => setMode("motion")}>
              体感数据
            </button>
            <button type="button" aria-pressed={mode === "output"} onClick={() => setMode("output")}>
              输出预览
            </button>
          </div>
          <div hidden={mode !== "motion"}>
            <MotionPanel device={device} status={status} orientation={orientation} pose={pose} onZero={setZero} />
          </div>
          <div hidden={mode !== "output"}>
            <OutputPanel
              key={`${status?.revision ?? ""}|${status?.output_preview?.generation ?? ""}|${status?.emitting === true}`}
              status={status}
            />
          </div>
        </aside>
      </div>
    </section>
  );
}

function MotionPanel(props: {
  device?: InputDevice;
  status?: EngineStatus;
  orientation?: Quat;
  pose?: Quat;
  onZero(zero: { revision: number; pose: Quat }): void;
}) {
  const { device, status, orientation, pose } = props;
  if (!device?.gyro) {
    return (
      <section className="side-panel">
        <h3>实时体感</h3>
        <p className="muted">此接口没有体感数据。</p>
      </section>
    );
  }
  const angles = pose ? poseAngles(pose) : undefined;
  const fresh = status?.motion?.accel_fresh === true;
  const q = status?.motion?.quantities ?? [];
  const metric = (label: string, value: string) => (
    <div className="metric" key={label}>
      <dt>{label}</dt>
      <dd translate="no">{value}</dd>
    </div>
  );
  return (
    <section className="side-panel">
      <header className="section-head">
        <h3>实时体感</h3>
        <button
          type="button"
          className="button small"
          title="只重设预览的姿态参考"
          disabled={!orientation}
          onClick={() => orientation && status && props.onZero({ revision: status.revision, pose: orientation })}
        >
          预览归零
        </button>
      </header>
      {angles ? (
        <dl className="metrics">
          {metric("水平朝向", readout(angles.heading, 1, "°"))}
          {metric("俯仰角", readout(angles.pitch, 1, "°"))}
          {metric("横滚角", readout(angles.roll, 1, "°"))}
        </dl>
      ) : (
        <p className="muted">等待体感采样</p>
      )}
      {device.accelerometer && (
        <>
          <p className="muted">{fresh ? "动态加速度" : "等待加速度计采样"}</p>
          {fresh && (
            <dl className="metrics">
              {metric("向上加速度", readout(q[3], 2, " g"))}
              {metric("向右加速度", readout(q[4], 2, " g"))}
              {metric("向前加速度", readout(q[5], 2, " g"))}
            </dl>
          )}
        </>
      )}
      <details className="fold-inline">
        <summary>传感器读数</summary>
        <dl className="metrics">
          {orientation && metric("陀螺仪 X", readout(status?.gyro?.[0], 2, " °/s"))}
          {orientation && metric("陀螺仪 Y", readout(status?.gyro?.[1], 2, " °/s"))}
          {orientation && metric("陀螺仪 Z", readout(status?.gyro?.[2], 2, " °/s"))}
          {device.accelerometer && metric("抬头倾角", readout(q[6], 2, "°"))}
          {device.accelerometer && metric("横滚倾角", readout(q[7], 2, "°"))}
        </dl>
      </details>
    </section>
  );
}

interface ViewData {
  mouse: MouseSample[];
  pad: PadSample[];
  mouseNow: number;
  padNow: number;
  padState: OutputPreview["pad"];
}

const WINDOWS = [500, 1000, 3000] as const;

function OutputPanel({ status }: { status?: EngineStatus }) {
  const preview = status?.output_preview ?? undefined;
  const [mouseRecord, setMouseRecord] = useState<HistoryRecord<MouseSample>>(emptyRecord);
  const [padRecord, setPadRecord] = useState<HistoryRecord<PadSample>>(emptyRecord);
  const [frozen, setFrozen] = useState<ViewData>();
  const [source, setSource] = useState<WaveSource>(preview?.pad ? "right" : "mouse");
  const [cumulative, setCumulative] = useState(false);
  const [windowMs, setWindowMs] = useState<number>(1000);
  const [cursor, setCursor] = useState<number>();

  useEffect(() => {
    if (!preview) return;
    setMouseRecord((r) => mergeRecord(r, preview.mouse));
    setPadRecord((r) => mergeRecord(r, preview.pad_trace));
  }, [preview]);

  const liveData: ViewData = useMemo(
    () => ({
      mouse: mouseRecord.points,
      pad: padRecord.points,
      mouseNow: mouseClock(mouseRecord.points),
      padNow: preview?.pad_time_ms ?? 0,
      padState: preview?.pad,
    }),
    [mouseRecord, padRecord, preview],
  );
  const data = frozen ?? liveData;
  const hasPad = Boolean(preview?.pad);
  const wave: WaveSource = hasPad ? source : "mouse";
  const bucket = preview?.sample_ms || 8;
  const mode: MouseMode = cumulative ? "cumulative" : "speed";
  const end = wave === "mouse" ? data.mouseNow : data.padNow;
  const series =
    wave === "mouse" ? mouseSeries(data.mouse, bucket, end, windowMs, mode) : stickSeries(data.pad, wave, end, windowMs);
  const badge = !preview ? "输出已暂停" : status?.emitting ? "实际输出" : "模拟输出";
  const pick = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    setCursor(undefined);
  };

  return (
    <section className="side-panel output-panel">
      <header className="section-head">
        <h3>最终输出波形</h3>
        <span className={`badge-pill ${preview && status?.emitting ? "on" : ""}`}>{badge}</span>
      </header>
      {!preview ? (
        <p className="muted">启用输出或开始观察输入后显示轨迹。</p>
      ) : (
        <>
          <div className="row wave-controls">
            <div className="segmented" role="group" aria-label="波形输出来源">
              <button type="button" aria-pressed={wave === "mouse"} onClick={() => pick(setSource)("mouse")}>
                鼠标
              </button>
              {hasPad && (
                <button type="button" aria-pressed={wave === "right"} onClick={() => pick(setSource)("right")}>
                  右摇杆
                </button>
              )}
              {hasPad && (
                <button type="button" aria-pressed={wave === "left"} onClick={() => pick(setSource)("left")}>
                  左摇杆
                </button>
              )}
            </div>
            {wave === "mouse" ? (
              <div className="segmented" role="group" aria-label="鼠标波形类型">
                <button type="button" aria-pressed={!cumulative} onClick={() => setCumulative(false)}>
                  位移速度
                </button>
                <button type="button" aria-pressed={cumulative} onClick={() => setCumulative(true)}>
                  累计位移
                </button>
              </div>
            ) : (
              <span className="muted">最终摇杆幅度</span>
            )}
            <div className="segmented" role="group" aria-label="波形时间范围">
              {WINDOWS.map((w) => (
                <button key={w} type="button" aria-pressed={windowMs === w} onClick={() => pick(setWindowMs)(w)} translate="no">
                  {`${w / 1000} s`}
                </button>
              ))}
            </div>
          </div>
          <Waveform
            series={series}
            source={wave}
            mode={mode}
            windowMs={windowMs}
            end={end}
            bucketMs={bucket}
            cursor={cursor}
            onCursor={setCursor}
          />
          <p className="muted small">
            {wave !== "mouse"
              ? "幅度固定为 ±100%；平台表示持续推杆，回到 0 表示回中。"
              : cumulative
                ? "累计位移从当前窗口起点计数；曲线越陡，移动越快。"
                : "位移速度按 8 ms 分段统计；可观察停顿和拖尾，短于分段的变化会合并。"}{" "}
            {wave === "mouse" ? "鼠标：X 正向右，Y 正向下。" : "摇杆：X 正向右，Y 正向上。"}
          </p>
          <footer className="row wave-footer">
            <span className="muted">{frozen ? "已暂停画面，映射继续运行" : "保留近 3 秒 · 可暂停查看"}</span>
            <button type="button" className="button small" onClick={() => setFrozen(frozen ? undefined : liveData)}>
              {frozen ? "继续查看" : "暂停查看"}
            </button>
            <button
              type="button"
              className="button small"
              onClick={() => {
                setFrozen(undefined);
                setMouseRecord(clearRecord);
                setPadRecord(clearRecord);
              }}
            >
              清空记录
            </button>
          </footer>
          <p className="muted small">显示处理后送出的信号，不代表游戏实际视角。观察模式只模拟输出；新参数需应用后才会影响这里。</p>
          <details className="fold-inline" open>
            <summary>鼠标轨迹</summary>
            <Trajectory points={data.mouse} />
          </details>
          {data.padState && <VirtualPad pad={data.padState} />}
        </>
      )}
    </section>
  );
}

const hex = (value: number | undefined) => (typeof value === "number" ? value.toString(16) : "—");

function Diagnostics(props: DevicePageProps & { live?: EngineStatus }) {
  const { device, live } = props;
  const devices = props.snapshot?.devices ?? [];
  const stats = live?.stats ?? undefined;
  const layout = deviceLayout(device);
  const extensions = padButtonNames.slice(15).filter((name) => device?.buttons?.includes(name));
  const three = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(3) : "—");
  const rows = ["左摇杆水平", "左摇杆垂直", "右摇杆水平", "右摇杆垂直", "左扳机", "右扳机"];
  void layout;
  return (
    <details className="card fold">
      <summary>
        <strong>输入诊断</strong>
        <span className="muted">原始和处理后输入 · 设备接口</span>
      </summary>
      {device && (
        <div className="diagnostics-device">
          <p>
            <strong translate="no">{device.name}</strong>
          </p>
          <p className="muted" translate="no">
            {`${translateText("设备 #")}${device.id} · VID ${hex(device.vendor)} / PID ${hex(device.product)}`}
          </p>
          <div className="chips">
            <span className="muted">扩展按键</span>
            {extensions.map((name) => (
              <span
                key={name}
                className={`chip ${live?.buttons?.[padButtonNames.indexOf(name as (typeof padButtonNames)[number])] ? "live" : ""}`}
              >
                {inputLabels[name] ?? name}
              </span>
            ))}
          </div>
          <dl className="metrics wide">
            <div className="metric">
              <dt>体感事件</dt>
              <dd translate="no">{stats ? `${Math.round(stats.gyro_hz ?? 0)} Hz` : "—"}</dd>
            </div>
            <div className="metric">
              <dt>处理耗时 P99</dt>
              <dd translate="no">{stats ? `${stats.process_p99_us ?? "—"} μs` : "—"}</dd>
            </div>
            <div className="metric">
              <dt>事件等待 P99</dt>
              <dd translate="no">{stats ? `${stats.queue_p99_us ?? "—"} μs` : "—"}</dd>
            </div>
            <div className="metric">
              <dt>过期事件 / 重连</dt>
              <dd translate="no">{stats ? `${stats.stale_events ?? "—"} / ${live?.reconnects ?? 0}` : "—"}</dd>
            </div>
          </dl>
        </div>
      )}
      {live?.processed_axes && (
        <details className="fold-inline">
          <summary>已应用配置的输入预览</summary>
          <p className="muted">
            运行配置：<span translate="no">{live.profile_name ?? ""}</span>
          </p>
          <table className="axes-table">
            <thead>
              <tr>
                <th>输入轴</th>
                <th>原始输入</th>
                <th>处理后输入</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row, i) => (
                <tr key={row}>
                  <th>{row}</th>
                  <td translate="no">{three(live.axes?.[i])}</td>
                  <td translate="no">{three(live.processed_axes?.[i])}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </details>
      )}
      <h3>全部设备接口与诊断信息</h3>
      {devices.length === 0 ? (
        <p className="muted">等待设备连接。</p>
      ) : (
        <ul className="device-list">
          {devices.map((d) => (
            <li key={`${d.id}|${d.path}`}>
              <strong translate="no">{d.name}</strong>
              <span className="muted">
                {d.origin === "virtual" ? "虚拟手柄" : d.gamepad ? "标准手柄" : "原始接口"}
                {" · "}
                {d.gyro ? "支持体感" : "无体感"}
                {" · "}
                {d.accelerometer ? "加速度可用" : "无加速度"}
              </span>
              <code translate="no">{d.path}</code>
              {d.open_error && (
                <span className="error-text" translate="no">
                  {d.open_error}
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="row tools-note">
        <div>
          <strong>外部工具与 HidHide</strong>
          <p className="muted">在组件页检测驱动和管理实体手柄可见性。</p>
        </div>
        <button type="button" className="button" onClick={props.onSettings}>
          设置与组件
        </button>
      </div>
    </details>
  );
}
