// The action editor: name, the controller input with its trigger and timing, and the keyboard and
// mouse output, each recordable. The open action belongs to the shell so that a capture can write
// into it; "完成" stores it at its index or appends it.
import { useState } from "react";
import type { Action, Layer, Profile } from "../bridge/types";
import { type Layout, layoutLabel } from "../controller/vocabulary";
import { Field, NumberEntry, Toggle } from "../editor/fields";
import { translateText } from "../i18n/translate";
import type { ShellState, ShellStore } from "../shell/store";
import { Dialog } from "../ui/Dialog";
import { controllerInputNames, outputChordLabel, splitChord } from "../vocab/inputs";
import { ChordParts, InputPicker, RemovePart } from "./InputPicker";
import { allOutputs, type KeyCap, MAIN_ROWS, NAVIGATION_KEYS, NUMPAD_KEYS, QUICK_MODIFIERS } from "./keyboard-layout";
import {
  actionComplete,
  actionSubmitError,
  composeOutput,
  hasAnalogPart,
  outputChoiceDisabled,
  withOutput,
} from "./model";
import { TimingFields } from "./TimingFields";

type OutputTab = "keyboard" | "mouse" | "wheel";

export function ActionEditor(props: { store: ShellStore; state: ShellState; view: Profile; layer?: Layer; split: boolean; layout: Layout }) {
  const { store, state, view, layout, split } = props;
  const open = state.editorAction!;
  const action = open.action;
  const [combineInput, setCombineInput] = useState(false);
  const [combineOutput, setCombineOutput] = useState(false);
  const [outputTab, setOutputTab] = useState<OutputTab>("keyboard");
  const [search, setSearch] = useState("");
  const [error, setError] = useState<string>();
  const capture = store.capture.current;
  const mine = capture !== undefined && capture.index === null && capture.onRecord === undefined;
  const recordingOutput = mine && capture.kind === "key";
  const recordingInput = mine && capture.kind === "pad";
  const busy = state.busy || store.capturing;
  const set = (next: Action) => store.openEditorAction({ ...open, action: next });
  const inputs = splitChord(action.input);
  const outputs = splitChord(action.output ?? "");
  const self = open.index === null ? undefined : view.actions[open.index];
  const hasWheel = outputs.some((part) => part.startsWith("wheel:"));
  const preview = state.capture?.preview ?? [];
  const gamepadMode = state.snapshot?.status.ui_navigation === true;
  const close = () => store.openEditorAction(undefined);

  const chooseOutput = (choice: string) => set(withOutput(action, composeOutput(outputs, choice, combineOutput)));
  const outputButton = (choice: string, label: string, key?: string) => (
    <button
      key={key ?? choice}
      type="button"
      className="key"
      aria-pressed={outputs.includes(choice)}
      disabled={recordingOutput || outputChoiceDisabled(outputs, choice, combineOutput)}
      onClick={() => chooseOutput(choice)}
    >
      <span translate="no">{label}</span>
    </button>
  );
  const keyCap = (cap: KeyCap, i: number) =>
    cap.output === null ? (
      <button key={`none-${i}`} type="button" className="key" disabled title="F12 停止映射">
        <span translate="no">{cap.label}</span>
      </button>
    ) : (
      outputButton(cap.output, cap.label)
    );
  const searchTerm = search.trim().toLowerCase();
  const found = searchTerm === "" ? [] : allOutputs().filter((o) => `${o} ${outputChordLabel(o)}`.toLowerCase().includes(searchTerm)).slice(0, 12);

  return (
    <Dialog
      title={open.index === null ? "添加动作" : "设置游戏动作"}
      className="widest action-editor"
      error={error}
      onClose={close}
      onSubmit={() => {
        const problem = actionSubmitError(action);
        if (problem) return setError(problem);
        const index = open.index;
        store.update((profile) => {
          if (index === null) profile.actions.push(action);
          else profile.actions[index] = action;
        });
        close();
      }}
      actions={
        <>
          <button type="button" className="button" onClick={close}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={!actionComplete(action) || mine || state.busy}>
            完成
          </button>
        </>
      }
    >
      <div className="editor-top row">
        <label className="stacked grow">
          <span className="field-label">动作名称</span>
          <input className="text-entry" maxLength={100} value={action.name ?? ""} translate="no" onChange={(e) => set({ ...action, name: e.target.value })} />
        </label>
        <span className="muted" translate="no">
          {translateText("编辑层：") + (props.layer ? (props.layer.name ?? "") : translateText("基础层"))}
        </span>
      </div>
      {mine && (
        <p className="record-hint" role="status" translate="no">
          {translateText(recordingOutput ? "按下组合键或鼠标按钮，全部松开后完成；也可滚动滚轮。" : "同时按住手柄按键或摇杆方向，全部松开后完成。")}
          {translateText(gamepadMode ? " View + Menu 取消录入。" : " Esc 取消录入。")}
          {preview.length > 0 && <strong> {preview.map((p) => (recordingOutput ? outputChordLabel(p) : layoutLabel(p, layout, split))).join(" + ")}</strong>}
        </p>
      )}
      <div className="editor-panels">
        <section className="panel" data-nav-zone="binding-input" aria-label="手柄输入">
          <h3 className="block-title">手柄输入</h3>
          <ChordParts
            parts={inputs}
            layout={layout}
            split={split}
            onChange={(parts) => set({ ...action, input: parts.join("+") })}
            record={
              <button
                type="button"
                className="button"
                data-capture-cancel
                aria-pressed={recordingInput}
                disabled={busy && !recordingInput}
                onClick={() => (recordingInput ? store.capture.cancel() : void store.startCapture({ kind: "pad", index: null }))}
              >
                {recordingInput ? "取消录入" : "监听手柄输入"}
              </button>
            }
          />
          <TimingFields value={action} profile={view} self={self} onChange={set} />
          <Toggle label="组合输入" checked={combineInput} onChange={setCombineInput} />
          <InputPicker
            names={controllerInputNames}
            parts={inputs}
            combine={combineInput}
            split={split}
            layout={layout}
            onChange={(parts) => set({ ...action, input: parts.join("+") })}
            extra={(category) =>
              category === "sticks" ? (
                <button type="button" className="button small" disabled={busy} onClick={() => void store.startCapture({ kind: "pad", index: null, outerRing: true })}>
                  监听四向外圈
                </button>
              ) : category === "touchpad" ? (
                <p className="hint">滑动方向请在此选择；手柄录入暂不识别滑动手势。</p>
              ) : null
            }
          />
          {hasAnalogPart(action.input) || inputs.some((p) => /^(left|right)_stick_/.test(p)) ? (
            <Field label="触发阈值">
              <NumberEntry label="触发阈值" value={action.threshold ?? 0.5} min={0} max={0.95} step={0.05} onChange={(v) => set({ ...action, threshold: v })} />
            </Field>
          ) : null}
        </section>
        <section className="panel" data-nav-zone="binding-output" aria-label="键鼠输出">
          <h3 className="block-title">键鼠输出</h3>
          <button
            type="button"
            className={`button record-big ${recordingOutput ? "recording" : ""}`}
            data-capture-cancel
            disabled={busy && !recordingOutput}
            onClick={() => (recordingOutput ? store.capture.cancel() : void store.startCapture({ kind: "key", index: null }))}
          >
            <strong>{recordingOutput ? "正在录入键鼠…" : "点击录入键鼠"}</strong>
            <span className="muted">{recordingOutput ? "松开后完成 · 滚轮立即录入 · 点击取消" : "支持键盘、鼠标按钮、侧键与四向滚轮"}</span>
          </button>
          {recordingOutput && (
            <div className="row">
              <button type="button" className="button small" data-capture-cancel onClick={() => store.capture.assignEscape()}>
                映射 Esc
              </button>
              <span className="hint">按 Esc 取消录入；要输出 Esc，请点此按钮。</span>
            </div>
          )}
          <div className="chord" translate="no">
            {outputs.map((part) => (
              <span key={part} className="part">
                {outputChordLabel(part)}
                <RemovePart onClick={() => set(withOutput(action, outputs.filter((p) => p !== part)))} />
              </span>
            ))}
          </div>
          <div className="row">
            <div className="segmented" role="tablist" aria-label="键鼠输出">
              {(
                [
                  ["keyboard", "键盘"],
                  ["mouse", "鼠标"],
                  ["wheel", "滚轮"],
                ] as const
              ).map(([id, label]) => (
                <button key={id} type="button" role="tab" className="button small" aria-selected={outputTab === id} onClick={() => setOutputTab(id)}>
                  {label}
                </button>
              ))}
            </div>
            <Toggle label="组合输出" checked={combineOutput} onChange={setCombineOutput} />
          </div>
          <div className="row">
            <input type="search" className="text-entry" placeholder="搜索按键…" aria-label="搜索按键…" value={search} onChange={(e) => setSearch(e.target.value)} />
            {QUICK_MODIFIERS.map((m) => outputButton(m, outputChordLabel(m)))}
          </div>
          {found.length > 0 && <div className="keyboard-row wrap">{found.map((o) => outputButton(o, outputChordLabel(o), `found-${o}`))}</div>}
          <p className="hint">{combineOutput ? "可组合最多 4 项。再次选择可移除，滚轮最多一个方向。" : "选择一个普通输出，Ctrl／Alt／Shift 可独立叠加。"}</p>
          {outputTab === "keyboard" && (
            <div className="keyboard">
              <h4>主键区</h4>
              {MAIN_ROWS.map((row, i) => (
                <div key={i} className="keyboard-row">
                  {row.map(keyCap)}
                </div>
              ))}
              <h4>导航与扩展键</h4>
              <div className="keyboard-row wrap">{NAVIGATION_KEYS.map(keyCap)}</div>
              <h4>数字小键盘</h4>
              <div className="keyboard-row wrap">{NUMPAD_KEYS.map(keyCap)}</div>
            </div>
          )}
          {outputTab === "mouse" && (
            <div className="keyboard-row">{["mouse:left", "mouse:right", "mouse:middle", "mouse:x1", "mouse:x2"].map((o) => outputButton(o, outputChordLabel(o)))}</div>
          )}
          {outputTab === "wheel" && (
            <div className="keyboard-row">{["wheel:up", "wheel:down", "wheel:left", "wheel:right"].map((o) => outputButton(o, outputChordLabel(o)))}</div>
          )}
          {hasWheel && (
            <>
              <Toggle
                label={action.toggle ? "保持期间连续滚动" : "按住连续滚动"}
                checked={action.repeat_ms != null}
                onChange={(v) => set({ ...action, repeat_ms: v ? 100 : null })}
              />
              {action.repeat_ms != null && (
                <Field label="滚动间隔" unit="ms">
                  <NumberEntry label="滚动间隔" value={action.repeat_ms} min={20} max={2000} step={10} onChange={(v) => set({ ...action, repeat_ms: v })} />
                </Field>
              )}
            </>
          )}
        </section>
      </div>
    </Dialog>
  );
}

