// The switching rules as the page edits them: keyboard presses judged for a shortcut, trigger
// identity, the rules older settings imply, and the checks of the entries.
import type { Settings } from "../bridge/types";
import { conflictsWithChord } from "../actions/model";
import { translateText } from "../i18n/translate";
import { controllerInputNames } from "../vocab/inputs";
import { keyByName, keyboardKeys, keyNameFromEvent } from "../vocab/keys";
import type { SwitchTarget } from "../vocab/switch-target";

export const MAX_RULES = 64;
export const DEBOUNCE_INVALID = "请输入 0–5000 毫秒之间的整数。";
export const BAD_CHORD = "请选择 1–4 个有效且不冲突的手柄输入。";
export const VIEW_MENU = "View + Menu 已用于进入手柄界面操作，请选择其他组合。";
export const SAME_KEY = "同一个键盘快捷键只能用于一条切换规则";
export const SAME_PAD = "同一个手柄快捷键只能用于一条切换规则";

export interface Shortcut {
  key: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
}

export type Trigger = { kind: "keyboard"; key: Shortcut } | { kind: "gamepad"; input: string };

export interface ShortcutRule {
  trigger: Trigger;
  target: string;
  return_on_repeat: boolean;
}

export interface RuleSet {
  cursor_enabled?: boolean;
  cursor_debounce_ms?: number;
  cursor_shown?: SwitchTarget;
  cursor_hidden?: SwitchTarget;
  shortcut_rules?: ShortcutRule[] | null;
}

const F9: Shortcut = { key: "F9", ctrl: false, alt: false, shift: false };

/** The rules in effect; older settings without `shortcut_rules` imply them from their single shortcut. */
export function effectiveRules(settings: Settings | RuleSet): ShortcutRule[] {
  const s = settings as Settings & RuleSet;
  if (Array.isArray(s.shortcut_rules)) return s.shortcut_rules;
  const target = s.shortcut_profile;
  if (typeof target !== "string" || target === "") return [];
  const rules: ShortcutRule[] = [];
  // A missing key means the old default F9; an explicit null means no keyboard shortcut.
  const key = "shortcut_key" in s ? (s.shortcut_key as Shortcut | null) : F9;
  if (key) rules.push({ trigger: { kind: "keyboard", key }, target, return_on_repeat: true });
  if (typeof s.shortcut_pad === "string" && s.shortcut_pad !== "") {
    rules.push({ trigger: { kind: "gamepad", input: s.shortcut_pad }, target, return_on_repeat: true });
  }
  return rules;
}

const MODIFIER_OF: Record<string, keyof Omit<Shortcut, "key">> = {
  CTRL: "ctrl", RCTRL: "ctrl", ALT: "alt", RALT: "alt", SHIFT: "shift", RSHIFT: "shift",
};

export function triggerIdentity(trigger: Trigger): string {
  if (trigger.kind === "gamepad") return `gamepad:${trigger.input.split("+").map((p) => p.trim()).sort().join("+")}`;
  const { key, ctrl, alt, shift } = trigger.key;
  const own = MODIFIER_OF[key];
  const flags = [ctrl || own === "ctrl", alt || own === "alt", shift || own === "shift"].map(Number).join("");
  return `keyboard:${keyByName(key)?.vk ?? key}:${flags}`;
}

export const ALLOWED_KEYS: readonly string[] = keyboardKeys
  .map((k) => k.name)
  .filter((name) => name !== "WIN" && name !== "RWIN" && name !== "NUMPADENTER");

export function shortcutLabel(shortcut: Shortcut | null | undefined): string {
  if (!shortcut) return translateText("未绑定");
  const parts = [shortcut.ctrl && "Ctrl", shortcut.alt && "Alt", shortcut.shift && "Shift"].filter(Boolean) as string[];
  return [...parts, keyByName(shortcut.key)?.label ?? shortcut.key].join(" + ");
}

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
  repeat?: boolean;
}

export type Judgement =
  | { kind: "ignore" }
  | { kind: "refuse"; message: string }
  | { kind: "hold"; shortcut: Shortcut }
  | { kind: "accept"; shortcut: Shortcut };

/** Judges key presses for a switching shortcut; a modifier alone is accepted once all are released. */
export class ShortcutJudge {
  private held: Shortcut | undefined;

  down(event: KeyPress): Judgement {
    if (event.repeat) return { kind: "ignore" };
    const judgement = this.judge(event);
    // Any other key pressed while a modifier is held replaces it: released, it records nothing.
    if (judgement.kind !== "hold") this.held = undefined;
    return judgement;
  }

  private judge(event: KeyPress): Judgement {
    if (event.key === "Meta" || event.key === "OS" || event.metaKey) return { kind: "refuse", message: "请选择不含 Windows 键的组合键。" };
    if (event.key === "F12" || event.code === "F12") return { kind: "refuse", message: "F12 保留用于紧急停止，请选择其他按键。" };
    if (event.isComposing || event.key === "Process") return { kind: "refuse", message: "请先结束输入法输入，再录入快捷键。" };
    let name = /^[a-z]$/i.test(event.key) ? event.key.toUpperCase() : keyNameFromEvent({ code: event.code });
    if (name === "NUMPADENTER") name = "ENTER";
    if (!ALLOWED_KEYS.includes(name)) return { kind: "refuse", message: "无法录入此按键，请从按键列表选择。" };
    const own = MODIFIER_OF[name];
    const shortcut: Shortcut = {
      key: name,
      ctrl: event.ctrlKey && own !== "ctrl",
      alt: event.altKey && own !== "alt",
      shift: event.shiftKey && own !== "shift",
    };
    if (shortcut.ctrl && !shortcut.alt && ["S", "K", "ENTER"].includes(name)) {
      return { kind: "refuse", message: "此组合已用于保存、搜索或应用配置，请选择其他组合。" };
    }
    if ((shortcut.alt && !shortcut.ctrl && ["F4", "TAB"].includes(name)) || (shortcut.ctrl && shortcut.alt && name === "DELETE")) {
      return { kind: "refuse", message: "此组合已由 Windows 使用，请选择其他快捷键。" };
    }
    if (own) {
      this.held = shortcut;
      return { kind: "hold", shortcut };
    }
    return { kind: "accept", shortcut };
  }

  up(event: Pick<KeyPress, "ctrlKey" | "altKey" | "shiftKey" | "metaKey">): Judgement {
    if (!this.held || event.ctrlKey || event.altKey || event.shiftKey || event.metaKey) return { kind: "ignore" };
    const shortcut = this.held;
    this.held = undefined;
    return { kind: "accept", shortcut };
  }
}

/** The cursor confirmation time as entered: an integer of 0 to 5000 ms, else undefined. */
export function parseDebounce(text: string): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n <= 5000 ? n : undefined;
}

const VALID = new Set(controllerInputNames);

/** The refusal of a controller chord for a switching shortcut, or undefined when it may be used. */
export function chordProblem(parts: readonly string[]): string | undefined {
  if (parts.length < 1 || parts.length > 4 || new Set(parts).size !== parts.length) return BAD_CHORD;
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i] as string;
    if (!VALID.has(part) || conflictsWithChord(parts.slice(0, i), part)) return BAD_CHORD;
  }
  if (parts.includes("back") && parts.includes("start")) return VIEW_MENU;
  return undefined;
}

/** Stores a rule at `index` (or appends it), refusing a trigger another rule already has. */
export function placeRule(rules: readonly ShortcutRule[], rule: ShortcutRule, index: number | null): ShortcutRule[] {
  if (rule.trigger.kind === "gamepad") {
    const problem = chordProblem(rule.trigger.input.split("+").map((p) => p.trim()));
    if (problem) throw new Error(problem);
  }
  const identity = triggerIdentity(rule.trigger);
  if (rules.some((r, i) => i !== index && triggerIdentity(r.trigger) === identity)) {
    throw new Error(rule.trigger.kind === "keyboard" ? SAME_KEY : SAME_PAD);
  }
  const next = [...rules];
  if (index === null) next.push(rule);
  else next[index] = rule;
  return next;
}
