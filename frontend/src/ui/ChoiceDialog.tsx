// The shared choice dialog: a searchable list of options in groups, used by pickers and by the
// gamepad mode's option picker.
import { useMemo, useRef, useState } from "react";
import { translateText } from "../i18n/translate";
import { Dialog, gamepadModeOn } from "./Dialog";

export interface ChoiceOption {
  value: string;
  label: string;
  words?: string;
  disabled?: boolean;
  translated?: boolean;
}

export interface ChoiceGroup {
  heading?: string;
  translated?: boolean;
  options: ChoiceOption[];
}

export interface ChoiceDialogProps {
  title: string;
  description?: string;
  groups: ChoiceGroup[];
  value: string | undefined;
  onChoose(value: string): void;
  onClose(): void;
  searchLabel?: string;
  searchPlaceholder?: string;
  emptyText?: string;
}

export function filterGroups(groups: readonly ChoiceGroup[], query: string): ChoiceGroup[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (terms.length === 0) return [...groups];
  return groups
    .map((group) => ({
      ...group,
      options: group.options.filter((option) => {
        const text = [
          option.label,
          translateText(option.label),
          option.value,
          option.words ?? "",
          group.heading ?? "",
          group.heading ? translateText(group.heading) : "",
        ]
          .join(" ")
          .toLowerCase();
        return terms.every((term) => text.includes(term));
      }),
    }))
    .filter((group) => group.options.length > 0);
}

export function ChoiceDialog(props: ChoiceDialogProps) {
  const [query, setQuery] = useState("");
  const shown = useMemo(() => filterGroups(props.groups, query), [props.groups, query]);
  const listRef = useRef<HTMLDivElement>(null);
  // With the controller the current option takes the focus, else the search field does.
  const [gamepad] = useState(gamepadModeOn);
  const focusFirst = () => listRef.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
  return (
    <Dialog
      title={props.title}
      description={props.description}
      onClose={props.onClose}
      actions={
        <button type="button" className="button" onClick={props.onClose}>
          取消选择
        </button>
      }
    >
      <label className="choice-search">
        <span className="visually-hidden">{props.searchLabel ?? "搜索选项"}</span>
        <input
          type="search"
          value={query}
          placeholder={props.searchPlaceholder ?? "搜索名称或按键"}
          aria-label={props.searchLabel ?? "搜索选项"}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={(event) => {
            if (event.nativeEvent.isComposing) return;
            if (event.key === "ArrowDown") {
              event.preventDefault();
              focusFirst();
            } else if (event.key === "Enter") {
              event.preventDefault();
              const first = shown.flatMap((g) => g.options).find((o) => !o.disabled);
              if (first) props.onChoose(first.value);
            }
          }}
        />
      </label>
      <div className="choice-list" ref={listRef}>
        {shown.length === 0 && <p className="muted">{props.emptyText ?? "没有匹配的选项。"}</p>}
        {shown.map((group, g) => (
          <div className="choice-group" key={g} role="group">
            {group.heading && (
              <h3 className="choice-heading" translate={group.translated === false ? "no" : undefined}>
                {group.heading}
              </h3>
            )}
            {group.options.map((option) => (
              <button
                type="button"
                key={option.value}
                className="choice-option"
                aria-pressed={option.value === props.value}
                data-autofocus={gamepad && option.value === props.value ? "" : undefined}
                disabled={option.disabled}
                onClick={() => props.onChoose(option.value)}
              >
                <span translate={option.translated === false ? "no" : undefined}>{option.label}</span>
                {option.value === props.value && <span aria-hidden="true">✓</span>}
              </button>
            ))}
          </div>
        ))}
      </div>
    </Dialog>
  );
}
