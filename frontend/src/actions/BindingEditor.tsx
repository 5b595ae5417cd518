// The gamepad binding editor: a controller input (or a whole stick) driving one control of the
// virtual gamepad. Analog bindings carry the stick or trigger continuously and have no timing.
import { useState } from "react";
import type { GamepadBinding, Profile } from "../bridge/types";
import { type Layout, layoutLabel } from "../controller/vocabulary";
import { ChordEditor, Field, NumberEntry, Toggle } from "../editor/fields";
import { translateText } from "../i18n/translate";
import type { ShellState, ShellStore } from "../shell/store";
import { Dialog } from "../ui/Dialog";
import { splitChord } from "../vocab/inputs";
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

export function BindingEditor(props: {
  store: ShellStore;
  state: ShellState;
  view: Profile;
  index: number | null;
  control?: string;
  layout: Layout;
  onClose(): void;
}) {
  const { store, view, layout } = props;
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
  const analog = isAnalogBinding(binding);
  const stickOutput = (STICKS as readonly string[]).includes(binding.output);
  const recording = store.capturing;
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
          {stickOutput || (STICKS as readonly string[]).includes(binding.input) ? (
            <div className="option-grid">
              {STICKS.map((stick) => (
                <button key={stick} type="button" className="option" aria-pressed={binding.input === stick} onClick={() => setBinding(withBindingInput(binding, stick))}>
                  <span translate="no">{layoutLabel(stick, layout)}</span>
                </button>
              ))}
              <button type="button" className="option" onClick={() => setBinding(withBindingInput(binding, "south"))}>
                <span translate="no">{layoutLabel("south", layout)}</span>
              </button>
            </div>
          ) : (
            <>
              <Toggle label="组合输入" checked={combine} onChange={setCombine} />
              {combine ? (
                <ChordEditor store={store} value={binding.input} onChange={(input) => setBinding(withBindingInput(binding, input))} />
              ) : (
                <div className="option-grid">
                  {[...controls.filter((c) => !(STICKS as readonly string[]).includes(c)), ...STICKS].map((name) => (
                    <button key={name} type="button" className="option" aria-pressed={inputs.length === 1 && inputs[0] === name} onClick={() => setBinding(withBindingInput(binding, name))}>
                      <span translate="no">{layoutLabel(name, layout)}</span>
                    </button>
                  ))}
                </div>
              )}
            </>
          )}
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
