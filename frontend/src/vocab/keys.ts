// The keyboard key catalogue (the same rows, in the same order, as the engine's key table) and
// the naming of keyboard events by it.
import rows from "./keyboard-keys.json";

export interface KeyboardKey {
  name: string;
  label: string;
  group: "typing" | "navigation" | "function" | "modifier" | "numpad";
  code: string;
  vk: number;
  modifier: number;
}

export const keyboardKeys = rows as readonly KeyboardKey[];
export const keyNames: readonly string[] = keyboardKeys.map((key) => key.name);
export const modifierOutputs: readonly string[] = keyboardKeys
  .filter((key) => key.modifier !== 0)
  .map((key) => `key:${key.name}`);
export const mouseOutputs = ["mouse:left", "mouse:right", "mouse:middle", "mouse:x1", "mouse:x2"] as const;
export const wheelOutputs = ["wheel:up", "wheel:down", "wheel:left", "wheel:right"] as const;

const byCode = new Map(keyboardKeys.map((key) => [key.code, key]));
const byName = new Map(keyboardKeys.map((key) => [key.name, key]));

export function keyByName(name: string): KeyboardKey | undefined {
  return byName.get(name);
}

export interface KeyEventLike {
  code?: string;
  key?: string;
}

/** The catalogue name of a keyboard event, or "" for a key the catalogue does not have. */
export function keyNameFromEvent(event: KeyEventLike): string {
  const row = event.code ? byCode.get(event.code) : undefined;
  if (row) return row.name;
  if (event.code) return "";
  const key = event.key ?? "";
  const name = key === " " ? "SPACE" : key === "Escape" ? "ESC" : key === "Control" ? "CTRL" : key.toUpperCase();
  return byName.has(name) ? name : "";
}

export interface ModifierState {
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_PAIRS: ReadonlyArray<[keyof ModifierState, string, string]> = [
  ["ctrlKey", "key:CTRL", "key:RCTRL"],
  ["altKey", "key:ALT", "key:RALT"],
  ["shiftKey", "key:SHIFT", "key:RSHIFT"],
  ["metaKey", "key:WIN", "key:RWIN"],
];

/**
 * Brings the modifier outputs of a set in line with the event's modifier flags, so that a key
 * release the page never saw cannot leave a modifier held.
 */
export function syncModifierKeys(names: Set<string>, event: ModifierState): void {
  for (const [flag, left, right] of MODIFIER_PAIRS) {
    if (event[flag]) {
      if (!names.has(left) && !names.has(right)) names.add(left);
    } else {
      names.delete(left);
      names.delete(right);
    }
  }
}
