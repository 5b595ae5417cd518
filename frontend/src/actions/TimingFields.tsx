// The trigger and timing fields that the action editor and the gamepad binding editor share,
// with the notes on how the edited entry's timing meets other entries on the same input.
import type { Profile, Timing, Trigger } from "../bridge/types";
import { Field, NumberEntry, Toggle } from "../editor/fields";
import { splitChord } from "../vocab/inputs";
import { timingNotes, timingPeers, TRIGGER_NAMES, triggerMsFor } from "./model";

const TRIGGERS = Object.keys(TRIGGER_NAMES) as Trigger[];

export function TimingFields<T extends Timing & { sustain?: boolean }>(props: {
  value: T;
  profile: Profile;
  self: unknown;
  onChange(value: T): void;
  disabled?: boolean;
}) {
  const { value, onChange } = props;
  const trigger = value.trigger ?? "down";
  const set = (changes: Partial<T>) => onChange({ ...value, ...changes });
  const chord = splitChord(value.input).length > 1;
  const timed = trigger !== "down" && (!value.toggle || trigger === "short" || trigger === "long" || trigger === "double");
  const timeLabel = trigger === "long" ? "长按时间" : trigger === "double" ? "双击时间窗" : trigger === "short" ? "短按最长时间" : "触发持续时间";
  const notes = timingNotes(trigger, timingPeers(value, props.profile, props.self));
  return (
    <div className="timing-fields">
      {chord && (
        <Field label="组合等待时间" unit="ms">
          <NumberEntry label="组合等待时间" value={value.chord_wait_ms ?? 80} min={0} max={500} step={10} disabled={props.disabled} onChange={(v) => set({ chord_wait_ms: v } as Partial<T>)} />
          <p className="hint">默认 80 ms。参与组合的单键暂缓输出；组合成立后取消单键，直到全部松开。设为 0 时不等待。</p>
          <p className="hint">超过等待时间后按单键处理，本次按压不再触发组合。模拟扳机从开始扣动时计时。</p>
        </Field>
      )}
      <div className="segmented" role="group" aria-label="触发方式">
        {TRIGGERS.map((name) => (
          <button
            key={name}
            type="button"
            className="button small"
            aria-pressed={trigger === name}
            disabled={props.disabled}
            onClick={() => set({ trigger: name, trigger_ms: triggerMsFor(name) } as Partial<T>)}
          >
            {TRIGGER_NAMES[name]}
          </button>
        ))}
      </div>
      {timed && (
        <Field label={timeLabel} unit="ms">
          <NumberEntry label={timeLabel} value={value.trigger_ms ?? 250} min={10} max={5000} step={10} disabled={props.disabled} onChange={(v) => set({ trigger_ms: v } as Partial<T>)} />
        </Field>
      )}
      <div className="toggle-list">
        {trigger === "long" && !value.toggle && (
          <Toggle label="长按触发后保持，直到松开" checked={value.sustain !== false} disabled={props.disabled} onChange={(v) => set({ sustain: v } as Partial<T>)} />
        )}
        <Toggle label="再次触发才停止输出" checked={value.toggle === true} disabled={props.disabled} onChange={(v) => set({ toggle: v } as Partial<T>)} />
        <Toggle
          label={value.toggle ? "保持期间连发" : "按住连发"}
          checked={value.turbo_ms != null}
          disabled={props.disabled}
          onChange={(v) => set({ turbo_ms: v ? 100 : null } as Partial<T>)}
        />
        <Toggle label="允许同时触发" checked={value.allow_simultaneous === true} disabled={props.disabled} onChange={(v) => set({ allow_simultaneous: v } as Partial<T>)} />
      </div>
      {value.turbo_ms != null && (
        <Field label="连发周期" unit="ms">
          <NumberEntry label="连发周期" value={value.turbo_ms} min={20} max={2000} step={10} disabled={props.disabled} onChange={(v) => set({ turbo_ms: v } as Partial<T>)} />
        </Field>
      )}
      {notes.map((note) => (
        <p key={note} className="note timing-note">
          {note}
        </p>
      ))}
    </div>
  );
}
