// The keyboard of the output picker in three areas. The main area reaches F12 like a real
// keyboard, but the key catalogue has no F12 (the engine keeps it for its emergency stop): its
// cap is drawn disabled and never yields an output.
import { keyboardKeys } from "../vocab/keys";

/** A key cap: the output it yields, or null for a cap that stands for no catalogue key. */
export interface KeyCap {
  output: string | null;
  label: string;
}

const cap = (name: string): KeyCap => ({ output: `key:${name}`, label: keyboardKeys.find((k) => k.name === name)?.label ?? name });
const caps = (names: string) => names.split(" ").map(cap);

export const MAIN_ROWS: readonly (readonly KeyCap[])[] = [
  [cap("ESC"), ...caps("F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11"), { output: null, label: "F12" }],
  caps("GRAVE 1 2 3 4 5 6 7 8 9 0 MINUS EQUALS BACKSPACE"),
  caps("TAB Q W E R T Y U I O P LEFTBRACKET RIGHTBRACKET BACKSLASH"),
  caps("CAPSLOCK A S D F G H J K L SEMICOLON APOSTROPHE ENTER"),
  caps("Z X C V B N M COMMA PERIOD SLASH"),
  caps("SPACE LEFT UP DOWN RIGHT"),
];

export const QUICK_MODIFIERS = ["key:CTRL", "key:ALT", "key:SHIFT"] as const;

export const NAVIGATION_KEYS: readonly KeyCap[] = [
  ...keyboardKeys.filter((k) => k.group === "navigation" && !["UP", "DOWN", "LEFT", "RIGHT"].includes(k.name)).map((k) => cap(k.name)),
  ...keyboardKeys.filter((k) => k.modifier !== 0 && !["CTRL", "ALT", "SHIFT"].includes(k.name)).map((k) => cap(k.name)),
  ...keyboardKeys.filter((k) => k.group === "function" && Number(k.name.slice(1)) >= 13).map((k) => cap(k.name)),
];

export const NUMPAD_KEYS: readonly KeyCap[] = keyboardKeys.filter((k) => k.group === "numpad").map((k) => cap(k.name));

/** Every output the searchable picker offers. */
export function allOutputs(): string[] {
  return [
    ...keyboardKeys.map((k) => `key:${k.name}`),
    "mouse:left", "mouse:right", "mouse:middle", "mouse:x1", "mouse:x2",
    "wheel:up", "wheel:down", "wheel:left", "wheel:right",
  ];
}
