// The fill itself, shared by the main window's dialog and the binding window: the rows, the
// recording lease and the output recorder, and the controls around the current row.
import { type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import type { Bridge } from "../bridge/client";
import { OutputRecorder } from "../capture/output-recorder";
import { translateText } from "../i18n/translate";
import { format } from "../library/text";
import { BASE_LAYER_NAME } from "../editor/layers";
import { TRIGGER_NAMES } from "../actions/model";
import { type Layout, layoutLabel } from "../controller/vocabulary";
import { outputChordLabel, splitChord } from "../vocab/inputs";
import { keyboardKeys, mouseOutputs, wheelOutputs } from "../vocab/keys";
import "./batch.css";
import { type FillScope, FillLease, filledCount, type LeasePhase, type Progress, recordValue, type RecordMode, removeAdded, rowsOf } from "./fill";


const foreground = () => document.hasFocus() && document.visibilityState === "visible";

export interface BatchFillProps {
  bridge: Bridge;
  scope: FillScope;
  progress: Progress;
  onProgress(progress: Progress): void;
  floating: boolean;
  /** The button layout the control names follow, and whether the pad has two touch surfaces. */
  layout: Layout;
  split: boolean;
  /** The engine still reports a binding capture while the lease is idle. */
  engineCapture: boolean;
  busy: boolean;
  onApply(): void;
  onCancel(): void;
  onOpenFloating?(): void;
  /** Puts the fill and its buttons into a frame of the caller's, such as a dialog whose action row
   *  stays in view below its scrolling body; without one the buttons follow the fill. */
  frame?(fill: ReactNode, actions: ReactNode): ReactNode;
}

export function BatchFill(props: BatchFillProps) {
  const { scope, progress, floating } = props;
  const [phase, setPhase] = useState<LeasePhase>("idle");
  const [mode, setMode] = useState<RecordMode>("single");
  const [preview, setPreview] = useState<readonly string[]>([]);
  const [error, setError] = useState<string>();
  const [manual, setManual] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const recorder = useRef<OutputRecorder>();
  const progressRef = useRef(progress);
  progressRef.current = progress;
  const lease = useMemo(
    () =>
      new FillLease({
        call: (id, action) => props.bridge.invoke("batch_capture", { id, action }),
        foreground,
        error: (text) => setError(text),
        changed: setPhase,
      }),
    [props.bridge],
  );
  const rows = rowsOf(scope, progress);
  const inputNames = (chord: string) => splitChord(chord).map((part) => layoutLabel(part, props.layout, props.split)).join(" + ");
  const recording = phase === "recording";
  const idle = phase === "idle";
  const blocked = props.busy || (idle && props.engineCapture);
  const current = rows[progress.cursor];
  const addedIndex = progress.cursor - scope.actions.length;
  const added = addedIndex >= 0 ? progress.added[addedIndex] : undefined;

  // The lease ends when the window loses focus, the page is hidden or the fill goes away.
  useEffect(() => {
    const stop = () => void lease.stop();
    const visibility = () => document.visibilityState === "hidden" && stop();
    window.addEventListener("blur", stop);
    document.addEventListener("visibilitychange", visibility);
    return () => {
      window.removeEventListener("blur", stop);
      document.removeEventListener("visibilitychange", visibility);
      stop();
    };
  }, [lease]);

  // One output recorder per recorded value while the lease records.
  useEffect(() => {
    if (!recording) return;
    const target = window;
    const rec = new OutputRecorder(target, {
      insidePointerArea: (event) => area.current?.contains(event.target as Node) ?? false,
      wheelGate: true,
      cancelOnF12: true,
      onPreview: (names) => setPreview([...names]),
      onMessage: (text) => setError(text),
      onCancel: () => void lease.stop(),
      onResult: (value) => {
        setPreview([]);
        if (lease.phase !== "recording" || !foreground()) return;
        const step = recordValue(scope, progressRef.current, value, mode);
        props.onProgress(step.progress);
        if (step.stop) void lease.stop();
      },
    });
    recorder.current = rec;
    return () => rec.stop();
  }, [recording, mode, progress.cursor, progress.added.length]);

  const start = (nextMode: RecordMode, cursor?: number) => {
    setError(undefined);
    setMode(nextMode);
    if (cursor !== undefined) props.onProgress({ ...progress, cursor });
    void lease.start();
  };
  const setValue = (value: string | null) => {
    if (addedIndex >= 0) {
      if (value !== null) props.onProgress({ ...progress, added: progress.added.map((r, i) => (i === addedIndex ? { ...r, output: value } : r)) });
      return;
    }
    props.onProgress({ ...progress, values: progress.values.map((v, i) => (i === progress.cursor ? value : v)) });
  };
  const heldModifiers = recorder.current?.heldModifiers() ?? [];
  const prompt =
    phase === "starting"
      ? "正在准备录入…"
      : phase === "stopping"
        ? "正在结束录入…"
        : props.engineCapture
          ? "松开手柄按键并让摇杆回中后可以继续。"
          : added
            ? "已录下游戏键位，可以填写动作名称。"
            : rows.length === 0
              ? "还没有动作，先录下第一个游戏键位。"
              : floating
                ? "点击动作所在行修改游戏键位。"
                : "点动作旁的「录入」，或从选中的动作开始连续填写。";
  const atMax = rows.length >= scope.maxActions;

  const actions = (
    <>
      {recording && !floating ? (
        <button type="button" className="button" data-capture-cancel onClick={() => void lease.stop()}>
          暂停录入
        </button>
      ) : recording ? (
        <button type="button" className="button" data-capture-cancel onClick={() => void lease.stop()}>
          取消录入
        </button>
      ) : (
        <button type="button" className="button" disabled={props.busy || !idle} onClick={props.onCancel}>
          {floating ? "返回 Pivora" : "取消"}
        </button>
      )}
      <button type="button" className="button primary" disabled={!idle || blocked || filledCount(progress) === 0} onClick={props.onApply}>
        写入配置草稿
      </button>
    </>
  );
  const content = (
    <>
      {floating && (
        <div className="row batch-floating-head">
          <button
            type="button"
            className="button primary"
            disabled={!idle || blocked || atMax}
            title={atMax ? "基础层与所有配置层合计最多 128 个动作" : undefined}
            onClick={() => start("new")}
          >
            新增动作
          </button>
          <span className="muted small">点「新增动作」录下游戏键位，手柄输入可以稍后设置。</span>
        </div>
      )}
      <div className="batch-head">
        <strong translate="no">{scope.profileName}</strong>
        <span className="muted" translate="no">
          {scope.layerId === "" ? translateText(BASE_LAYER_NAME) : scope.layerName}
        </span>
        <span className="badge" translate="no">
          {format("已填 {0} / {1}", filledCount(progress), rows.length)}
        </span>
      </div>
      <div className="batch-current">
        {recording && mode === "new" ? (
          <strong>新增动作</strong>
        ) : current ? (
          <>
            <span className="muted" translate="no">{`${progress.cursor + 1} / ${rows.length}`}</span>
            <strong translate="no">{current.name ?? ""}</strong>
            <span className="muted" translate="no">
              {current.input ? inputNames(current.input) : translateText("待绑定手柄")}
              {current.trigger ? ` · ${translateText(TRIGGER_NAMES[current.trigger as keyof typeof TRIGGER_NAMES] ?? current.trigger)}` : ""}
            </span>
          </>
        ) : null}
      </div>
      {recording ? (
        <div className="record-area" ref={area} aria-label="鼠标录入区" role="group">
          <strong>按下并松开游戏键位</strong>
          <span className="muted small">在这一区域点击鼠标按钮或滚动滚轮。</span>
          <span className="key-preview" translate="no">
            {preview.length > 0 ? outputChordLabel(preview.join("+")) : ""}
          </span>
        </div>
      ) : (
        <p className="muted batch-prompt">{prompt}</p>
      )}
      {error && (
        <p className="note error" role="alert">
          {error}
        </p>
      )}
      <div className="row batch-controls">
        {recording && !floating && (
          <>
            <button type="button" className="button" disabled={progress.cursor === 0} onClick={() => props.onProgress({ ...progress, cursor: progress.cursor - 1 })}>
              上一项
            </button>
            <button
              type="button"
              className="button"
              onClick={() => {
                if (progress.cursor + 1 >= rows.length) void lease.stop();
                else props.onProgress({ ...progress, cursor: progress.cursor + 1 });
              }}
            >
              跳过
            </button>
          </>
        )}
        {recording && (
          <button
            type="button"
            className="button"
            data-capture-cancel
            disabled={heldModifiers.length >= 4}
            onClick={() => {
              const step = recordValue(scope, progressRef.current, [...heldModifiers, "key:ESC"].join("+"), mode);
              props.onProgress(step.progress);
              if (step.stop) void lease.stop();
            }}
          >
            映射 Esc
          </button>
        )}
        {idle && !floating && (
          <>
            <button type="button" className="button primary" disabled={blocked || rows.length === 0} onClick={() => start("continuous")}>
              开始连续录入
            </button>
            <button type="button" className="button" disabled={blocked} onClick={props.onOpenFloating}>
              打开录入悬浮窗
            </button>
          </>
        )}
        {idle && current && (
          <>
            <button type="button" className="button" disabled={blocked} onClick={() => setManual(!manual)}>
              手动选键
            </button>
            {addedIndex < 0 && (
              <button type="button" className="button" disabled={blocked || progress.values[progress.cursor] == null} onClick={() => setValue(null)}>
                还原此项
              </button>
            )}
            {added && (
              <button type="button" className="button" disabled={blocked} onClick={() => props.onProgress(removeAdded(scope, progress, addedIndex))}>
                撤销新增
              </button>
            )}
          </>
        )}
      </div>
      {idle && manual && current && (
        <label className="stacked">
          <span className="field-label">游戏键位</span>
          <select
            value=""
            onChange={(e) => {
              if (e.target.value) setValue(e.target.value);
              setManual(false);
            }}
          >
            <option value="">选择按键</option>
            {[...keyboardKeys.map((k) => `key:${k.name}`), ...mouseOutputs, ...wheelOutputs].map((o) => (
              <option key={o} value={o} translate="no">
                {outputChordLabel(o)}
              </option>
            ))}
          </select>
        </label>
      )}
      {idle && added && (
        <label className="stacked">
          <span className="field-label">动作名称</span>
          <input
            className="text-entry"
            maxLength={100}
            placeholder={`${translateText("新动作 · ")}${outputChordLabel(added.output)}`}
            value={added.name}
            onChange={(e) => props.onProgress({ ...progress, added: progress.added.map((r, i) => (i === addedIndex ? { ...r, name: e.target.value } : r)) })}
          />
        </label>
      )}
      <table className="batch-table">
        <thead>
          <tr>
            <th>游戏动作</th>
            <th>手柄输入</th>
            <th>游戏键位</th>
            {!floating && <th aria-label="录入" />}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => {
            const value = i < scope.actions.length ? progress.values[i] : row.output;
            const filled = value != null;
            return (
              <tr
                key={i}
                aria-current={i === progress.cursor ? "true" : undefined}
                className={floating && idle && !blocked ? "clickable" : undefined}
                onClick={floating && idle && !blocked ? () => start("single", i) : undefined}
              >
                <td translate="no">{row.name ?? ""}</td>
                <td translate="no">{row.input ? inputNames(row.input) : translateText("待绑定手柄")}</td>
                <td>
                  <span translate="no">{outputChordLabel(value ?? row.output ?? "")}</span>
                  {filled && <span className="badge accent">已填</span>}
                </td>
                {!floating && (
                  <td>
                    <button type="button" className="button small" disabled={!idle || blocked} onClick={() => start("single", i)}>
                      录入
                    </button>
                  </td>
                )}
              </tr>
            );
          })}
        </tbody>
      </table>
    </>
  );
  if (props.frame) return props.frame(<div className="batch-fill">{content}</div>, actions);
  return (
    <div className="batch-fill">
      {content}
      <div className="dialog-actions">{actions}</div>
    </div>
  );
}
