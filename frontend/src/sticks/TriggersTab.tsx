// The "扳机" tab: soft and full pull stages (kept on the base profile, shared by every layer),
// trigger travel and digital triggers.
import type { Profile } from "../bridge/types";
import { Field, NumberEntry, Section } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { SelectField, Switch } from "../motion/controls";
import { useTabEnv } from "../motion/env";
import type { PageProps } from "../ui/MainWindow";
import { fullInput, type Range, setInputField, setSoftFollows, setTriggerStages, SKIP_MODES, STICK_RANGES, TRIGGER_MODES, triggerStages } from "./model";

export function TriggersTab(props: PageProps) {
  const env = useTabEnv(props);
  const { store, base, view } = env;
  const stages = triggerStages(base);
  const layered = env.layered;
  const stageEnv = { view: base, update: (edit: (p: Profile) => void) => store.updateBase((p) => void edit(p)) };
  const setStage = (changes: Record<string, unknown>) => stageEnv.update((p) => setTriggerStages(p, changes));
  const soft = typeof stages.soft_threshold === "number" ? stages.soft_threshold : 0.25;
  const skip = SKIP_MODES.has(String(stages.left_mode)) || SKIP_MODES.has(String(stages.right_mode));
  const input = fullInput(view);
  const inputNumber = (label: string, key: string, range: Range) => (
    <Field label={label} unit={range.unit} paths={[`input.${key}`]}>
      <NumberEntry label={label} value={typeof input[key] === "number" ? (input[key] as number) : range.default} min={range.min} max={range.max} step={range.step} onChange={(v) => env.update((p) => setInputField(p, key, v))} />
    </Field>
  );
  return (
    <div className="settings-tab triggers-tab">
      <Section id="trigger-stages" title="扳机轻拉与全拉" summary={translateText(layered ? "基础层共用" : "轻拉与全拉")}>
        {layered && (
          <div className="note row">
            <span>轻拉和全拉规则在基础层设置，所有配置层共用。</span>
            <button type="button" className="button small" onClick={() => store.setEditingLayer("")}>
              编辑基础层
            </button>
          </div>
        )}
        <fieldset className="settings-group" disabled={layered}>
          {(["left_mode", "right_mode"] as const).map((key) => (
            <SelectField key={key} env={stageEnv} label={key === "left_mode" ? "左扳机全拉模式" : "右扳机全拉模式"} path={`trigger_stages.${key}`} value={String(stages[key])} choices={TRIGGER_MODES} onChange={(v, p) => setTriggerStages(p, { [key]: v })} />
          ))}
          <Field label="随扳机移动触发轻拉" paths={["trigger_stages.soft_threshold"]}>
            <Switch label="随扳机移动触发轻拉" checked={soft < 0} onChange={(on) => stageEnv.update((p) => setSoftFollows(p, on))} />
          </Field>
          {soft >= 0 && (
            <Field label="轻拉阈值" paths={["trigger_stages.soft_threshold"]}>
              <NumberEntry label="轻拉阈值" value={soft} min={STICK_RANGES.soft_threshold.min} max={STICK_RANGES.soft_threshold.max} step={STICK_RANGES.soft_threshold.step} onChange={(v) => setStage({ soft_threshold: v })} />
            </Field>
          )}
          {skip && (
            <Field label="快速全拉时间窗" unit="ms" paths={["trigger_stages.skip_delay_ms"]}>
              <NumberEntry label="快速全拉时间窗" value={Number(stages.skip_delay_ms)} min={STICK_RANGES.skip_delay_ms.min} max={STICK_RANGES.skip_delay_ms.max} step={STICK_RANGES.skip_delay_ms.step} onChange={(v) => setStage({ skip_delay_ms: v })} />
            </Field>
          )}
        </fieldset>
      </Section>
      <Section id="trigger-input" title="扳机行程">
        {inputNumber("左扳机最小原始值", "ltrig_min", STICK_RANGES.trig_raw)}
        {inputNumber("右扳机最小原始值", "rtrig_min", STICK_RANGES.trig_raw)}
        {inputNumber("左扳机最大原始值", "ltrig_max", { ...STICK_RANGES.trig_raw, default: 1 })}
        {inputNumber("右扳机最大原始值", "rtrig_max", { ...STICK_RANGES.trig_raw, default: 1 })}
      </Section>
      <Section id="trigger-digital" title="数字扳机" summary={translateText(input.digital_triggers === true ? "已启用" : "关闭")}>
        <Field label="使用数字扳机" paths={["input.digital_triggers"]}>
          <Switch label="使用数字扳机" checked={input.digital_triggers === true} onChange={(on) => env.update((p) => setInputField(p, "digital_triggers", on))} />
        </Field>
        {input.digital_triggers === true && (
          <>
            {inputNumber("左扳机数字阈值", "ltrig_digital_threshold", STICK_RANGES.digital_threshold)}
            {inputNumber("右扳机数字阈值", "rtrig_digital_threshold", STICK_RANGES.digital_threshold)}
            {inputNumber("扳机数字回差", "trig_hysteresis", STICK_RANGES.trig_hysteresis)}
            {inputNumber("扳机松开防抖时间", "trig_debounce_ms", STICK_RANGES.trig_debounce_ms)}
          </>
        )}
      </Section>
    </div>
  );
}
