// The motion action and fixed-angle turn editors. Both take effect while the gyro is on and stop
// when it pauses.
import { useState } from "react";
import type { MotionBinding, Profile, TurnBinding } from "../bridge/types";
import { type Layout, layoutLabel, motionInputs } from "../controller/vocabulary";
import { Field, InputChooser, NumberEntry } from "../editor/fields";
import { translateText } from "../i18n/translate";
import type { ShellStore } from "../shell/store";
import { ActionCurve } from "../curves/ActionCurve";
import { Dialog } from "../ui/Dialog";
import { outputChordLabel } from "../vocab/inputs";
import { allOutputs } from "./keyboard-layout";
import { ACTION_NAME_MAX, motionComplete, motionRangeLimit, padOutputGroups, targetOf, turnComplete, withMotionInput } from "./model";

const DESCRIPTION = "动作在体感开启后生效，暂停体感时会停止输出。";

function NameField(props: { value: string; onChange(value: string): void }) {
  return (
    <label className="stacked">
      <span className="field-label">动作名称</span>
      <input className="text-entry" maxLength={ACTION_NAME_MAX} value={props.value} translate="no" onChange={(e) => props.onChange(e.target.value)} />
    </label>
  );
}

export function MotionEditor(props: { view: Profile; binding: MotionBinding; layout: Layout; onClose(): void; onSubmit(binding: MotionBinding): void }) {
  const [binding, setBinding] = useState<MotionBinding>(() => structuredClone(props.binding));
  const set = (changes: Partial<MotionBinding>) => setBinding({ ...binding, ...changes });
  const padGroups = targetOf(props.view) === "none" ? [] : padOutputGroups();
  const limit = motionRangeLimit(binding.input);
  return (
    <Dialog
      title="设置体感动作"
      description={DESCRIPTION}
      onClose={props.onClose}
      onSubmit={() => props.onSubmit(binding)}
      actions={
        <button type="submit" className="button primary" disabled={!motionComplete(binding)}>
          完成
        </button>
      }
    >
      <NameField value={binding.name} onChange={(name) => set({ name })} />
      <label className="stacked">
        <span className="field-label">体感输入</span>
        <select value={binding.input} onChange={(e) => setBinding(withMotionInput(binding, e.target.value))}>
          {motionInputs.map((m) => (
            <option key={m.input} value={m.input}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
      <label className="stacked">
        <span className="field-label">映射输出</span>
        <select value={binding.output} onChange={(e) => set({ output: e.target.value })}>
          <optgroup label="键鼠输出">
            {allOutputs().map((o) => (
              <option key={o} value={o} translate="no">
                {outputChordLabel(o)}
              </option>
            ))}
          </optgroup>
          {padGroups.map(({ group, outputs }) => (
            <optgroup key={group.id} label={translateText("虚拟手柄 · ") + translateText(group.label)}>
              {outputs.map(({ key, shown }) => (
                <option key={key} value={`pad:${key}`} translate="no">
                  {layoutLabel(shown, props.layout)}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </label>
      <label className="stacked">
        <span className="field-label">触发方式</span>
        <select value={binding.mode} onChange={(e) => set({ mode: e.target.value as MotionBinding["mode"] })}>
          <option value="hold">保持</option>
          <option value="toggle">越过阈值时切换</option>
          <option value="turbo">按住连发</option>
        </select>
      </label>
      <Field label="达到满量程的输入" unit={binding.input.startsWith("imu_tilt") ? "°" : binding.input.startsWith("imu_accel") ? "g" : "°/s"}>
        <NumberEntry label="达到满量程的输入" value={binding.range} min={0.01} max={limit} step={binding.input.startsWith("imu_accel") ? 0.05 : 1} onChange={(range) => set({ range })} />
      </Field>
      <Field label="触发阈值（满量程比例）">
        <NumberEntry label="触发阈值（满量程比例）" value={binding.threshold} min={0} max={0.99} step={0.01} onChange={(threshold) => set({ threshold })} />
      </Field>
      {binding.mode === "turbo" && (
        <Field label="连发周期" unit="ms">
          <NumberEntry label="连发周期" value={binding.turbo_ms} min={20} max={2000} step={10} onChange={(turbo_ms) => set({ turbo_ms })} />
        </Field>
      )}
      <ActionCurve binding={binding} onChange={setBinding} />
    </Dialog>
  );
}

export function TurnEditor(props: { store: ShellStore; turn: TurnBinding; onClose(): void; onSubmit(turn: TurnBinding): void }) {
  const [turn, setTurn] = useState<TurnBinding>(() => structuredClone(props.turn));
  const set = (changes: Partial<TurnBinding>) => setTurn({ ...turn, ...changes });
  return (
    <Dialog
      title="设置定角转身"
      description={DESCRIPTION}
      onClose={props.onClose}
      onSubmit={() => props.onSubmit(turn)}
      actions={
        <button type="submit" className="button primary" disabled={!turnComplete(turn) || props.store.capturing}>
          完成
        </button>
      }
    >
      <NameField value={turn.name} onChange={(name) => set({ name })} />
      <Field label="转身按键">
        <InputChooser label="转身按键" store={props.store} value={turn.input} onChange={(input) => set({ input })} />
      </Field>
      <label className="stacked">
        <span className="field-label">转身输出</span>
        <select value={turn.output} onChange={(e) => set({ output: e.target.value as TurnBinding["output"] })}>
          <option value="mouse">鼠标</option>
          <option value="right_stick">虚拟右摇杆</option>
          <option value="both">鼠标和虚拟右摇杆</option>
        </select>
      </label>
      <Field label="转身角度（正数向右）" unit="°">
        <NumberEntry label="转身角度（正数向右）" value={turn.degrees} min={-720} max={720} step={1} onChange={(degrees) => set({ degrees })} />
      </Field>
      <Field label="完成时间" unit="ms">
        <NumberEntry label="完成时间" value={turn.duration_ms} min={0} max={5000} step={10} onChange={(duration_ms) => set({ duration_ms })} />
      </Field>
    </Dialog>
  );
}
