// The gamepad binding editor: a controller input (or a whole stick) driving one control of the
// virtual gamepad. Analog bindings carry the stick or trigger continuously and have no timing.
import { useEffect, useRef, useState } from "react";
import type { GamepadBinding, Profile } from "../bridge/types";
import { type Layout, layoutLabel } from "../controller/vocabulary";
import { Field, NumberEntry, recordingHint, Toggle } from "../editor/fields";
import { translateText } from "../i18n/translate";
import type { ShellState, ShellStore } from "../shell/store";
import { Dialog } from "../ui/Dialog";
import { controllerInputNames, splitChord } from "../vocab/inputs";
import { ChordParts, InputPicker } from "./InputPicker";
import {
  bindingSavable,
  DIAGRAM_GROUPS,
  effectiveBindings,
  hasAnalogPart,
  isAnalogBinding,
  outputTaken,
  STICKS,
  TAKEN_MESSAGE,
  targetControls,
  targetOf,
  withBindingInput,
  withBindingOutput,
} from "./model";
import { TimingFields } from "./TimingFields";

type RecordKind = "input" | "ring" | "stick";
const RECORD_LABELS: Readonly<Record<RecordKind, string>> = { input: "监听手柄输入", ring: "监听四向外圈", stick: "监听摇杆" };
// Every controller input, and the two whole sticks that drive a virtual stick.
const BINDING_INPUTS = [...controllerInputNames, ...STICKS];
let editorSerial = 0;

export function BindingEditor(props: {
  store: ShellStore;
  state: ShellState;
  view: Profile;
  index: number | null;
  control?: string;
  layout: Layout;
  split: boolean;
  onClose(): void;
}) {
  const { store, view, layout, split } = props;
  const target = targetOf(view);
  const controls = targetControls(target);
  const bindings = effectiveBindings(view);
  const [binding, setBinding] = useState<GamepadBinding>(() => {
    if (props.index !== null) return structuredClone(bindings[props.index]!);
    const control = props.control ?? "south";
    const usable = controls.includes(control) && !outputTaken(bindings, null, control);
    return withBindingInput({ input: control, output: usable ? control : "" }, control);
  });
  const [combine, setCombine] = useState(false);
  const [recordKind, setRecordKind] = useState<RecordKind>();
  const analog = isAnalogBinding(binding);
  const controlId = useRef(`binding-editor-${++editorSerial}`).current;
  useEffect(() => () => store.capture.cancelControl(controlId), [store, controlId]);
  const current = store.capture.current;
  const mine = current?.controlId === controlId ? current : undefined;
  const active = props.state.capture?.request === mine ? props.state.capture : undefined;
  const recording = store.capturing;
  const blocked = props.state.busy || (recording && !mine);
  // A stick on either side records a whole stick; the outer ring and the stick have their own buttons.
  const recordButton = (kind: RecordKind) => {
    const wholeStick = kind === "stick" || (kind === "input" && [binding.input.trim(), binding.output].some((name) => (STICKS as readonly string[]).includes(name)));
    const outerRing = kind === "ring";
    const mineNow = mine !== undefined && recordKind === kind;
    return (
      <button
        type="button"
        className={kind === "input" ? "button" : "button small"}
        data-capture-cancel
        aria-pressed={mineNow}
        disabled={blocked || (mine !== undefined && !mineNow)}
        onClick={() => {
          if (mine) return store.capture.cancel();
          setRecordKind(kind);
          void store.startCapture({ kind: "pad", index: null, controlId, wholeStick, outerRing, onRecord: (value) => setBinding((b) => withBindingInput(b, value)) });
        }}
      >
        {mineNow ? (active ? "取消录入" : "正在准备…") : RECORD_LABELS[kind]}
      </button>
    );
  };
  const self = props.index === null ? undefined : bindings[props.index];
  const groups = DIAGRAM_GROUPS.map((g) => ({ ...g, controls: g.controls.filter((c) => controls.includes(c)) })).filter((g) => g.controls.length > 0);
  const inputs = splitChord(binding.input);

  return (
    <Dialog
      title={props.index === null ? "添加手柄映射" : "编辑手柄映射"}
      className="wide"
      onClose={props.onClose}
      onSubmit={() => {
        const index = props.index;
        store.update((profile) => {
          const list = effectiveBindings(profile).slice();
          if (index === null) list.push(binding);
          else list[index] = binding;
          profile.gamepad_bindings = list;
        });
        props.onClose();
      }}
      actions={
        <>
          <button type="button" className="button" onClick={props.onClose}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={!bindingSavable(binding, target, bindings, props.index) || recording}>
            保存映射
          </button>
        </>
      }
    >
      <div className="editor-panels">
        <section className="panel" data-nav-zone="binding-input" aria-label="手柄输入">
          <h3 className="block-title">手柄输入</h3>
          <ChordParts parts={inputs} layout={layout} split={split} onChange={(parts) => setBinding(withBindingInput(binding, parts.join("+")))} record={recordButton("input")} />
          {active && (
            <p className="hint" role="status" translate="no">
              {recordingHint(active, (name) => layoutLabel(name, layout, split))}
              {translateText("录入期间暂停游戏输出，Esc 可取消。")}
            </p>
          )}
          <Toggle label="组合输入" checked={combine} onChange={setCombine} />
          <InputPicker
            names={BINDING_INPUTS}
            parts={inputs}
            combine={combine}
            split={split}
            layout={layout}
            onChange={(parts) => setBinding(withBindingInput(binding, parts.join("+")))}
            extra={(category) =>
              category === "sticks" && (
                <div className="row">
                  {recordButton("ring")}
                  {recordButton("stick")}
                </div>
              )
            }
          />
          {!analog && (
            <div className="panel-block">
              <h4>触发方式</h4>
              {hasAnalogPart(binding.input) && (
                <Field label="输入触发阈值">
                  <NumberEntry label="输入触发阈值" value={binding.threshold ?? 0.5} min={0} max={0.95} step={0.05} onChange={(v) => setBinding({ ...binding, threshold: v })} />
                </Field>
              )}
              <TimingFields<GamepadBinding> value={binding} profile={view} self={self} onChange={setBinding} />
            </div>
          )}
        </section>
        <section className="panel" aria-label="虚拟手柄输出">
          <h3 className="block-title">虚拟手柄输出</h3>
          {groups.map((group) => (
            <div key={group.id} className="panel-block">
              <h4>{group.label}</h4>
              <div className="option-grid">
                {group.controls.map((control) => {
                  const taken = outputTaken(bindings, props.index, control);
                  return (
                    <button
                      key={control}
                      type="button"
                      className="option"
                      aria-pressed={binding.output === control}
                      disabled={taken}
                      title={taken ? TAKEN_MESSAGE : undefined}
                      onClick={() => setBinding(withBindingOutput(binding, control))}
                    >
                      <span translate="no">{layoutLabel(control, layout)}</span>
                    </button>
                  );
                })}
              </div>
            </div>
          ))}
          {analog && <p className="hint">{translateText("模拟量映射连续传递摇杆位置或扳机行程。轻拉、全拉与摇杆方向可作为数字输入单独设置触发方式。")}</p>}
        </section>
      </div>
    </Dialog>
  );
}
