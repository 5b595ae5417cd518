// Field shorthands of the motion and sticks tabs: numbers, switches and selects bound to a path
// of the shown profile and written through the editor's update function.
import type { ReactNode } from "react";
import type { Profile } from "../bridge/types";
import { Field, NumberEntry } from "../editor/fields";
import { translateText } from "../i18n/translate";
import type { Range } from "./ranges";

type Obj = Record<string, unknown>;

export function readPath(root: unknown, path: string): unknown {
  let at = root;
  for (const part of path.split(".")) at = at !== null && typeof at === "object" ? (at as Obj)[part] : undefined;
  return at;
}

export function writePath(root: Obj, path: string, value: unknown): void {
  const parts = path.split(".");
  let at = root;
  for (const part of parts.slice(0, -1)) {
    const next = at[part];
    if (next === null || typeof next !== "object" || Array.isArray(next)) at[part] = {};
    at = at[part] as Obj;
  }
  at[parts[parts.length - 1]!] = value;
}

export interface Bound {
  view: Profile;
  update(edit: (profile: Profile) => void): void;
}

/** A number at a profile path; `scale` shows fractions as percent. */
export function NumberField(props: {
  env: Bound;
  label: string;
  path: string;
  range: Range;
  scale?: number;
  min?: number;
  max?: number;
  disabled?: boolean;
  help?: string;
  fallback?: number;
}) {
  const scale = props.scale ?? 1;
  const raw = readPath(props.env.view, props.path);
  const value = (typeof raw === "number" ? raw : (props.fallback ?? props.range.default)) * scale;
  return (
    <Field label={props.label} paths={[props.path]} unit={props.range.unit} help={props.help}>
      <NumberEntry
        label={props.label}
        value={value}
        min={props.min ?? props.range.min}
        max={props.max ?? props.range.max}
        step={props.range.step}
        disabled={props.disabled}
        onChange={(v) => props.env.update((p) => writePath(p as unknown as Obj, props.path, v / scale))}
      />
    </Field>
  );
}

export function SwitchField(props: { env: Bound; label: string; path: string; fallback?: boolean; disabled?: boolean; help?: string; onChange?(value: boolean, profile: Profile): void }) {
  const raw = readPath(props.env.view, props.path);
  const checked = typeof raw === "boolean" ? raw : (props.fallback ?? false);
  return (
    <Field label={props.label} paths={[props.path]} help={props.help}>
      <Switch
        label={props.label}
        checked={checked}
        disabled={props.disabled}
        onChange={(value) =>
          props.env.update((p) => {
            writePath(p as unknown as Obj, props.path, value);
            props.onChange?.(value, p);
          })
        }
      />
    </Field>
  );
}

export function SelectField(props: {
  env: Bound;
  label: string;
  path: string;
  choices: readonly (readonly [string | number, string])[];
  value?: string | number;
  fallback?: string | number;
  disabled?: boolean;
  help?: string;
  onChange?(value: string, profile: Profile): void;
}) {
  const raw = readPath(props.env.view, props.path);
  const value = props.value ?? (raw === undefined || raw === null ? props.fallback : (raw as string | number));
  return (
    <Field label={props.label} paths={[props.path]} help={props.help}>
      <select
        aria-label={translateText(props.label)}
        value={String(value ?? "")}
        disabled={props.disabled}
        onChange={(event) => {
          const text = event.target.value;
          const typed = typeof props.choices[0]?.[0] === "number" ? Number(text) : text;
          props.env.update((p) => (props.onChange ? props.onChange(text, p) : writePath(p as unknown as Obj, props.path, typed)));
        }}
      >
        {props.choices.map(([v, label]) => (
          <option key={String(v)} value={String(v)}>
            {label}
          </option>
        ))}
      </select>
    </Field>
  );
}

/** Buttons of which one is pressed. */
export function Segmented<T extends string | number>(props: { label: string; value: T | undefined; choices: readonly (readonly [T, string])[]; disabled?: boolean; onChange(value: T): void }): ReactNode {
  return (
    <div className="segmented" role="group" aria-label={translateText(props.label)}>
      {props.choices.map(([value, label]) => (
        <button key={String(value)} type="button" className="button small" aria-pressed={props.value === value} disabled={props.disabled} onClick={() => props.onChange(value)}>
          {label}
        </button>
      ))}
    </div>
  );
}

/** A switch whose label is the field's: only the track shows. */
export function Switch(props: { label: string; checked: boolean; disabled?: boolean; onChange(checked: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      className="toggle"
      aria-label={translateText(props.label)}
      aria-checked={props.checked}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
    >
      <span className="toggle-track" aria-hidden="true">
        <span className="toggle-thumb" />
      </span>
    </button>
  );
}
