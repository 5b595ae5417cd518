// Finding the field of a palette request among the elements the current tab draws: fields carry
// their setting paths, collapsible sections their ids. The order of preference goes from the
// exact field inside the requested section out to the tab's main section.
import { MAIN_SECTIONS } from "./catalogue";
import type { GameTab } from "../shell/store";

export interface SettingRequest {
  path: string;
  label: string;
  tab: GameTab;
  section: string;
  serial: number;
}

export interface FieldCandidate<T> {
  element: T;
  paths: readonly string[];
  /** Ids of every section that encloses the field. */
  sections: readonly string[];
}

export interface SectionCandidate<T> {
  element: T;
  id: string;
}

export interface Located<T> {
  element: T;
  /** Only the section was found: the field is hidden by its group's conditions. */
  sectionOnly: boolean;
}

export function pickTarget<T>(
  request: Pick<SettingRequest, "path" | "section" | "tab">,
  fields: readonly FieldCandidate<T>[],
  sections: readonly SectionCandidate<T>[],
): Located<T> | undefined {
  const exact = (f: FieldCandidate<T>) => f.paths.length === 1 && f.paths[0] === request.path;
  const holds = (f: FieldCandidate<T>) => f.paths.includes(request.path);
  const inside = (f: FieldCandidate<T>) => f.sections.includes(request.section);
  const field =
    fields.find((f) => exact(f) && inside(f)) ??
    fields.find((f) => holds(f) && inside(f)) ??
    fields.find(exact) ??
    fields.find(holds);
  if (field) return { element: field.element, sectionOnly: false };
  const main = MAIN_SECTIONS[request.tab];
  const section = sections.find((s) => s.id === request.section) ?? sections.find((s) => s.id === main);
  return section ? { element: section.element, sectionOnly: true } : undefined;
}

export const LOCATED_NOTICE = "已定位「{0}」。此参数随功能或模式显示，请先检查该分组的启用条件。";
export const HIGHLIGHT_MS = 2400;

const FOCUS_ORDER = [
  "input[type=number]:not(:disabled), select:not(:disabled), textarea:not(:disabled)",
  "[role=switch]:not(:disabled), [aria-haspopup=dialog]:not(:disabled), [aria-pressed]:not(:disabled)",
  "input:not(:disabled), button:not(:disabled)",
];

/** Opens the sections around the target, scrolls it to the top, focuses and highlights it. */
export function revealTarget(target: HTMLElement, sectionOnly: boolean, timers: Pick<typeof globalThis, "setTimeout"> = globalThis): void {
  for (let at = target.parentElement; at; at = at.parentElement) {
    if (at instanceof HTMLDetailsElement) at.open = true;
  }
  if (target instanceof HTMLDetailsElement) target.open = true;
  target.scrollIntoView({ block: "start" });
  let focus: HTMLElement | null = null;
  if (sectionOnly) focus = target.querySelector<HTMLElement>("summary");
  else for (const selector of FOCUS_ORDER) if ((focus = target.querySelector<HTMLElement>(selector))) break;
  (focus ?? target).focus({ preventScroll: true });
  target.classList.add("located");
  timers.setTimeout(() => target.classList.remove("located"), HIGHLIGHT_MS);
}
