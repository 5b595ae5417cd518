// The building blocks of every settings tab: a field wrapper with its setting paths, layer
// marks and help; collapsible sections that remember their state; number entry, range fields,
// toggles, the input chooser with its recording button and the chord editor.
import { createContext, type ReactNode, useContext, useEffect, useId, useRef, useState } from "react";
import type { Layer } from "../bridge/types";
import { conflictsWithChord, MAX_PARTS } from "../actions/model";
import type { ActiveCapture } from "../capture/controller";
import { useControllerLayout } from "../controller/layout-preference";
import { groupInputs, inputLabel, layoutLabel } from "../controller/vocabulary";
import { translateText } from "../i18n/translate";
import { selectedDevice } from "../shell/derived";
import type { ShellStore } from "../shell/store";
import { readStored, writeStored } from "../storage";
import { type ChoiceGroup, ChoiceDialog } from "../ui/ChoiceDialog";
import { controllerInputNames, splitChord } from "../vocab/inputs";
import { entryByLabel } from "./catalogue";
import { helpText } from "./help";
import { isOverridden } from "./layers";

export interface EditorEnv {
  store: ShellStore;
  /** The edited layer, or undefined for the base. */
  layer?: Layer;
  blocked: boolean;
  /** Restores inheritance of the paths in the edited layer. */
  restore(paths: readonly string[]): void;
}

export const EditorContext = createContext<EditorEnv | undefined>(undefined);

export function useEditor(): EditorEnv | undefined {
  return useContext(EditorContext);
}

// ---- label and help ------------------------------------------------------------------------------

export function FieldLabel(props: { label: string; unit?: string; help?: string; htmlFor?: string }) {
  const [open, setOpen] = useState(false);
  const help = props.help ?? helpText(props.label);
  const helpId = useId();
  return (
    <div className="field-label-row">
      <label className="field-label" htmlFor={props.htmlFor}>
        {props.label}
        {props.unit && <span className="muted">{` (${props.unit})`}</span>}
      </label>
      {help && (
        <span
          className="help-anchor"
          onBlur={(event) => {
            if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setOpen(false);
          }}
          onKeyDown={(event) => {
            if (event.key === "Escape" && open) {
              event.stopPropagation();
              event.preventDefault();
              setOpen(false);
            }
          }}
        >
          <button
            type="button"
            className="help-button"
            aria-expanded={open}
            aria-controls={helpId}
            aria-label={translateText("{0}说明").replace("{0}", translateText(props.label))}
            onClick={() => setOpen(!open)}
          >
            ?
          </button>
          {open && (
            <span className="help-text" id={helpId} role="note" tabIndex={-1}>
              {help}
            </span>
          )}
        </span>
      )}
    </div>
  );
}

/** A setting's frame: carries its paths for the locator and, in a layer, its override state. */
export function Field(props: { label: string; paths?: readonly string[]; unit?: string; help?: string; children: ReactNode; className?: string }) {
  const editor = useEditor();
  const paths = props.paths ?? (entryByLabel(props.label) ? [entryByLabel(props.label)!.path] : []);
  const layer = editor?.layer;
  const overridden = layer !== undefined && paths.some((path) => isOverridden(layer, path));
  return (
    <div className={`field ${props.className ?? ""}`} data-setting-paths={paths.join(" ") || undefined}>
      <FieldLabel label={props.label} unit={props.unit} help={props.help} />
      <div className="field-control">{props.children}</div>
      {layer && paths.length > 0 && (
        <div className="layer-mark">
          <span className={overridden ? "tag own" : "tag"}>{overridden ? "本层覆盖" : "继承基础层"}</span>
          {overridden && (
            <button type="button" className="button small" disabled={editor?.blocked} onClick={() => editor?.restore(paths)}>
              恢复继承
            </button>
          )}
        </div>
      )}
    </div>
  );
}

// ---- sections ------------------------------------------------------------------------------------

export function Section(props: { id: string; title: string; summary?: ReactNode; defaultOpen?: boolean; lazy?: boolean; children: ReactNode }) {
  const key = `pivora-section-${props.id}`;
  const [open, setOpen] = useState(() => {
    const stored = readStored(key);
    return stored === null ? props.defaultOpen !== false : stored === "open";
  });
  return (
    <details
      className="section"
      data-section={props.id}
      open={open}
      onToggle={(event) => {
        const now = event.currentTarget.open;
        if (now === open) return;
        setOpen(now);
        writeStored(key, now ? "open" : "closed");
      }}
    >
      <summary className="section-title">
        {props.title}
        {props.summary !== undefined && props.summary !== "" && (
          <span className="section-summary" translate="no">
            {props.summary}
          </span>
        )}
      </summary>
      <div className="section-body">{props.lazy && !open ? null : props.children}</div>
    </details>
  );
}

// ---- numbers -------------------------------------------------------------------------------------

const round4 = (value: number) => String(Math.round(value * 10000) / 10000);

/** Applies valid values while typing; leaving the field reverts a bad entry or clamps to the range. */
export function NumberEntry(props: {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange(value: number): void;
  disabled?: boolean;
  label?: string;
  id?: string;
}) {
  const [text, setText] = useState(round4(props.value));
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setText(round4(props.value));
  }, [props.value]);
  return (
    <input
      type="number"
      className="number-entry"
      id={props.id}
      aria-label={props.label}
      value={text}
      min={props.min}
      max={props.max}
      step={props.step ?? "any"}
      disabled={props.disabled}
      onFocus={() => (editing.current = true)}
      onChange={(event) => {
        setText(event.target.value);
        const value = Number(event.target.value);
        if (event.target.value.trim() !== "" && Number.isFinite(value) && value >= props.min && value <= props.max) props.onChange(value);
      }}
      onBlur={() => {
        editing.current = false;
        const value = Number(text);
        if (text.trim() === "" || !Number.isFinite(value)) {
          setText(round4(props.value));
          return;
        }
        const clamped = Math.min(props.max, Math.max(props.min, value));
        setText(round4(clamped));
        if (clamped !== props.value) props.onChange(clamped);
      }}
    />
  );
}

export function RangeField(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  unit?: string;
  slider?: boolean;
  paths?: readonly string[];
  disabled?: boolean;
  onChange(value: number): void;
}) {
  const id = useId();
  return (
    <Field label={props.label} paths={props.paths} unit={props.unit}>
      <div className="range-field">
        {props.slider !== false && (
          <input
            type="range"
            aria-label={props.label}
            min={props.min}
            max={props.max}
            step={props.step}
            value={props.value}
            disabled={props.disabled}
            onChange={(event) => props.onChange(Number(event.target.value))}
          />
        )}
        <NumberEntry id={id} label={props.label} value={props.value} min={props.min} max={props.max} step={props.step} disabled={props.disabled} onChange={props.onChange} />
      </div>
    </Field>
  );
}

export function Toggle(props: { label: string; checked: boolean; disabled?: boolean; onChange(checked: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      className="toggle"
      aria-checked={props.checked}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="toggle-track" aria-hidden="true">
        <span className="toggle-thumb" />
      </span>
      <span>{props.label}</span>
    </button>
  );
}

// ---- input chooser ---------------------------------------------------------------------------------

let chooserSerial = 0;

/**
 * A select-like button over the controller inputs and a button that records one input from the
 * controller, limited to the enabled options. Leaving the page cancels its own recording.
 */
export function InputChooser(props: {
  label: string;
  value: string;
  onChange(value: string): void;
  options?: readonly string[];
  disabledOptions?: ReadonlySet<string>;
  noneLabel?: string;
  placeholder?: string;
  disabled?: boolean;
  store: ShellStore;
  split?: boolean;
  /**
   * Records a gyro field's input (the recorder refuses several inputs at once and the other gyro
   * switch's input) instead of a plain recording limited to the enabled options.
   */
  gyroField?: string;
}) {
  const [choosing, setChoosing] = useState(false);
  const controlId = useRef(`chooser-${++chooserSerial}`).current;
  const { store } = props;
  const options = props.options ?? controllerInputNames;
  const { snapshot, devicePath } = store.getState();
  const device = selectedDevice(snapshot, devicePath) ?? snapshot?.status.device ?? undefined;
  const layout = useControllerLayout(device);
  const split = props.split ?? (device?.touchpads ?? 0) >= 2;
  const label = (name: string) => layoutLabel(name, layout, split);
  useEffect(() => () => store.capture.cancelControl(controlId), [store, controlId]);
  const current = store.capture.current;
  const recording = current?.controlId === controlId;
  const active = store.getState().capture;
  const starting = recording && active?.request !== current;
  const allowed = options.filter((name) => name !== "" && !props.disabledOptions?.has(name));
  const groups: ChoiceGroup[] = groupInputs(options.filter((name) => name !== ""), split).map((group) => ({
    heading: group.label,
    options: group.names.map((name) => ({
      value: name,
      label: label(name),
      translated: false,
      words: `${name} ${inputLabel(name, split)}`,
      disabled: props.disabledOptions?.has(name),
    })),
  }));
  if (props.noneLabel !== undefined) groups.unshift({ heading: "", options: [{ value: "", label: props.noneLabel, words: "", disabled: false }] });
  const hint = recording && active ? recordingHint(active, label) : "";
  return (
    <div className="input-chooser">
      <div className="row">
        <button
          type="button"
          className="button select-like"
          aria-haspopup="dialog"
          aria-label={props.label}
          disabled={props.disabled || recording}
          onClick={() => setChoosing(true)}
        >
          {props.value === "" ? (
            (props.noneLabel ?? props.placeholder ?? "选择手柄输入")
          ) : (
            <span translate="no">{label(props.value)}</span>
          )}
        </button>
        <button
          type="button"
          className="button"
          data-capture-cancel
          aria-pressed={recording}
          disabled={(props.disabled && !recording) || allowed.length === 0}
          onClick={() => {
            if (recording) {
              store.capture.cancel();
              return;
            }
            void store.startCapture(
              props.gyroField !== undefined
                ? { kind: "pad", index: null, controlId, gyroField: props.gyroField }
                : { kind: "pad", index: null, controlId, allowedInputs: allowed, onRecord: props.onChange },
            );
          }}
        >
          {starting ? "正在准备…" : recording ? "取消录入" : "监听手柄输入"}
        </button>
      </div>
      {recording && active && (
        <p className="hint" role="status" translate="no">
          {hint}
          {translateText("录入期间暂停游戏输出，Esc 可取消。")}
        </p>
      )}
      {choosing && (
        <ChoiceDialog
          title={props.label}
          groups={groups}
          value={props.value}
          onClose={() => setChoosing(false)}
          onChoose={(value) => {
            setChoosing(false);
            props.onChange(value);
          }}
        />
      )}
    </div>
  );
}

const ISSUE_HINTS: Readonly<Record<NonNullable<ActiveCapture["issue"]>, string>> = {
  duplicate: "开启和暂停不能使用同一个输入，请重新录入。",
  multiple: "一次只录入一个体感输入，请重试。",
};

/**
 * What a running control recording asks the user to do next, before the common Esc note; `label`
 * names an input in the interface language.
 */
export function recordingHint(active: ActiveCapture, label: (name: string) => string): string {
  const { request, preview } = active;
  if (active.issue) return translateText(ISSUE_HINTS[active.issue]);
  if (request.gyroField !== undefined && preview.length > 1) return translateText("检测到多个输入，请全部松开。");
  if (active.waitingForNeutral) return translateText("请先松开当前输入并让摇杆回中。");
  if (preview.length > 0) return translateText("{0} · 松开后完成录入").replace("{0}", preview.map(label).join(" + "));
  if (request.wholeStick) return translateText("拨动要录入的摇杆，回中后完成。");
  if (request.outerRing) return translateText("推到要录入的外圈方向，再松开摇杆。");
  return translateText("请按下或接触要录入的手柄输入。");
}

/** One chooser per part, "移除" with several parts, and an extra chooser while below four. */
export function ChordEditor(props: { value: string; onChange(value: string): void; store: ShellStore; disabled?: boolean; split?: boolean }) {
  const parts = splitChord(props.value);
  const set = (next: string[]) => props.onChange(next.filter((p) => p !== "").join("+"));
  const conflicts = (others: string[]) => new Set(controllerInputNames.filter((name) => conflictsWithChord(others, name)));
  return (
    <fieldset className="chord-editor">
      <legend>手柄输入 · 同时按住</legend>
      {parts.map((part, i) => {
        const others = parts.filter((_, j) => j !== i);
        return (
          <div className="row" key={`${i}:${part}`}>
            <InputChooser
              label={translateText("选择输入 {0}").replace("{0}", String(i + 1))}
              value={part}
              store={props.store}
              split={props.split}
              disabled={props.disabled}
              disabledOptions={conflicts(others)}
              onChange={(value) => set(parts.map((p, j) => (j === i ? value : p)))}
            />
            {parts.length > 1 && (
              <button type="button" className="button small" disabled={props.disabled} onClick={() => set(others)}>
                移除
              </button>
            )}
          </div>
        );
      })}
      {parts.length < MAX_PARTS && (
        <InputChooser
          label={parts.length === 0 ? "选择手柄输入" : "添加组合按键"}
          placeholder={parts.length === 0 ? "选择手柄输入" : "添加组合按键"}
          value=""
          store={props.store}
          split={props.split}
          disabled={props.disabled}
          disabledOptions={conflicts(parts)}
          onChange={(value) => set([...parts, value])}
        />
      )}
      <p className="hint">最多 4 个输入。组合动作生效时，优先于其中的单键动作。</p>
    </fieldset>
  );
}
