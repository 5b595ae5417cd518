// The controller input of an action or a gamepad binding: the chord with removable parts beside
// its record button, and the picker of inputs by category.
import { type ReactNode, useState } from "react";
import { groupInputs, type InputCategory, type Layout, layoutLabel } from "../controller/vocabulary";
import { translateText } from "../i18n/translate";
import { inputPickDisabled, pickInput } from "./model";

/**
 * The remove button of a chord part: a crossed circle drawn rather than the letter ×, which is
 * also the name of the PlayStation cross button, so that a part reads as its name alone.
 */
export function RemovePart(props: { onClick(): void }) {
  return (
    <button type="button" className="part-remove" aria-label={translateText("移除")} title={translateText("移除")} onClick={props.onClick}>
      <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <circle cx="8" cy="8" r="7" fill="currentColor" opacity="0.25" />
        <path d="M5.5 5.5l5 5m0-5l-5 5" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
      </svg>
    </button>
  );
}

export function ChordParts(props: { parts: readonly string[]; layout: Layout; split: boolean; onChange(parts: string[]): void; record: ReactNode }) {
  return (
    <div className="row chord-row">
      <span className="chord" translate="no">
        {props.parts.map((part) => (
          <span key={part} className="part">
            {layoutLabel(part, props.layout, props.split)}
            <RemovePart onClick={() => props.onChange(props.parts.filter((p) => p !== part))} />
          </span>
        ))}
        {props.parts.length === 0 && <span className="muted">{translateText("选择手柄输入")}</span>}
      </span>
      {props.record}
    </div>
  );
}

export function InputPicker(props: {
  names: readonly string[];
  parts: readonly string[];
  combine: boolean;
  split: boolean;
  layout: Layout;
  onChange(parts: string[]): void;
  /** Shown under the options of a category. */
  extra?(category: InputCategory): ReactNode;
}) {
  const groups = groupInputs(props.names, props.split);
  const [category, setCategory] = useState<InputCategory>(groups[0]?.id ?? "buttons");
  const names = groups.find((g) => g.id === category)?.names ?? [];
  return (
    <>
      <div className="segmented" role="tablist" aria-label="输入类别">
        {groups.map((g) => (
          <button key={g.id} type="button" role="tab" className="button small" aria-selected={category === g.id} onClick={() => setCategory(g.id)}>
            {g.label}
          </button>
        ))}
      </div>
      <div className="option-grid">
        {names.map((name) => (
          <button
            key={name}
            type="button"
            className="option"
            aria-pressed={props.parts.includes(name)}
            disabled={inputPickDisabled(props.parts, name, props.combine)}
            onClick={() => props.onChange(pickInput(props.parts, name, props.combine))}
          >
            <span translate="no">{layoutLabel(name, props.layout, props.split)}</span>
          </button>
        ))}
      </div>
      {props.extra?.(category)}
    </>
  );
}
