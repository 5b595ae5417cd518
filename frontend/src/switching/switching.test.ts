import { describe, expect, it } from "vitest";
import { snapshot, status } from "../../e2e/fake/fixtures";
import type { EngineStatus } from "../bridge/types";
import { CAPTURE_ABANDONED } from "../capture/pad-recorder";
import { PadShortcutRecorder } from "./pad-shortcut";
import {
  BAD_CHORD,
  effectiveRules,
  type KeyPress,
  MAX_RULES,
  parseDebounce,
  placeRule,
  SAME_KEY,
  SAME_PAD,
  ShortcutJudge,
  type ShortcutRule,
  shortcutLabel,
  triggerIdentity,
  VIEW_MENU,
} from "./rules";

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
});

describe("keyboard shortcut judging", () => {
  it.each([
    ["Meta", press("Meta", "MetaLeft", { metaKey: true }), "refuse", "请选择不含 Windows 键的组合键。"],
    ["Win+A", press("a", "KeyA", { metaKey: true }), "refuse", "请选择不含 Windows 键的组合键。"],
    ["F12", press("F12", "F12"), "refuse", "F12 保留用于紧急停止，请选择其他按键。"],
    ["IME composition", press("Process", "KeyA", { isComposing: true }), "refuse", "请先结束输入法输入，再录入快捷键。"],
    ["a key outside the catalogue", press("AudioVolumeMute", "AudioVolumeMute"), "refuse", "无法录入此按键，请从按键列表选择。"],
    ["Ctrl+S", press("s", "KeyS", { ctrlKey: true }), "refuse", "此组合已用于保存、搜索或应用配置，请选择其他组合。"],
    ["Ctrl+K", press("k", "KeyK", { ctrlKey: true }), "refuse", "此组合已用于保存、搜索或应用配置，请选择其他组合。"],
    ["Ctrl+Enter", press("Enter", "Enter", { ctrlKey: true }), "refuse", "此组合已用于保存、搜索或应用配置，请选择其他组合。"],
    ["Ctrl+NumpadEnter", press("Enter", "NumpadEnter", { ctrlKey: true }), "refuse", "此组合已用于保存、搜索或应用配置，请选择其他组合。"],
    ["Alt+F4", press("F4", "F4", { altKey: true }), "refuse", "此组合已由 Windows 使用，请选择其他快捷键。"],
    ["Alt+Tab", press("Tab", "Tab", { altKey: true }), "refuse", "此组合已由 Windows 使用，请选择其他快捷键。"],
    ["Ctrl+Alt+Delete", press("Delete", "Delete", { ctrlKey: true, altKey: true }), "refuse", "此组合已由 Windows 使用，请选择其他快捷键。"],
  ])("refuses %s", (_, event, kind, message) => {
    expect(new ShortcutJudge().down(event)).toEqual({ kind, message });
  });

  it.each([
    ["Ctrl+Alt+S", press("s", "KeyS", { ctrlKey: true, altKey: true }), { key: "S", ctrl: true, alt: true, shift: false }],
    ["Ctrl+Alt+F4", press("F4", "F4", { ctrlKey: true, altKey: true }), { key: "F4", ctrl: true, alt: true, shift: false }],
    ["Shift+A", press("A", "KeyA", { shiftKey: true }), { key: "A", ctrl: false, alt: false, shift: true }],
    ["NumpadEnter", press("Enter", "NumpadEnter"), { key: "ENTER", ctrl: false, alt: false, shift: false }],
    ["a letter on another layout", press("q", "KeyA"), { key: "Q", ctrl: false, alt: false, shift: false }],
  ])("accepts %s at once", (_, event, shortcut) => {
    expect(new ShortcutJudge().down(event)).toEqual({ kind: "accept", shortcut });
  });

  it("holds a modifier alone back until every modifier is released", () => {
    const judge = new ShortcutJudge();
    expect(judge.down(press("Shift", "ShiftLeft", { shiftKey: true })).kind).toBe("hold");
    expect(judge.up({ ctrlKey: true, altKey: false, shiftKey: false, metaKey: false })).toEqual({ kind: "ignore" });
    expect(judge.up({ ctrlKey: false, altKey: false, shiftKey: false, metaKey: false })).toEqual({
      kind: "accept", shortcut: { key: "SHIFT", ctrl: false, alt: false, shift: false },
    });
  });

  it("takes Shift then A as Shift + A", () => {
    const judge = new ShortcutJudge();
    expect(judge.down(press("Shift", "ShiftLeft", { shiftKey: true })).kind).toBe("hold");
    const accepted = judge.down(press("A", "KeyA", { shiftKey: true }));
    expect(accepted).toEqual({ kind: "accept", shortcut: { key: "A", ctrl: false, alt: false, shift: true } });
    expect(judge.up({ ctrlKey: false, altKey: false, shiftKey: false, metaKey: false })).toEqual({ kind: "ignore" });
    expect(shortcutLabel((accepted as { shortcut: Parameters<typeof shortcutLabel>[0] }).shortcut)).toBe("Shift + A");
  });

  it("records nothing on releasing Ctrl after a refused Ctrl+S", () => {
    const judge = new ShortcutJudge();
    expect(judge.down(press("Control", "ControlLeft", { ctrlKey: true })).kind).toBe("hold");
    expect(judge.down(press("s", "KeyS", { ctrlKey: true })).kind).toBe("refuse");
    expect(judge.up({ ctrlKey: false, altKey: false, shiftKey: false, metaKey: false })).toEqual({ kind: "ignore" });
  });

  it("ignores repeats", () => {
    expect(new ShortcutJudge().down(press("a", "KeyA", { repeat: true }))).toEqual({ kind: "ignore" });
  });
});

describe("switching rules", () => {
  const key = (k: string, mods: Partial<{ ctrl: boolean; alt: boolean; shift: boolean }> = {}): ShortcutRule => ({
    trigger: { kind: "keyboard", key: { key: k, ctrl: false, alt: false, shift: false, ...mods } },
    target: "p",
    return_on_repeat: true,
  });
  const pad = (input: string): ShortcutRule => ({ trigger: { kind: "gamepad", input }, target: "p", return_on_repeat: true });

  it("counts a modifier given as the key as that flag", () => {
    expect(triggerIdentity(key("CTRL", { shift: true }).trigger)).toBe(triggerIdentity(key("CTRL", { ctrl: true, shift: true }).trigger));
    expect(triggerIdentity(key("RSHIFT").trigger)).toBe(triggerIdentity(key("RSHIFT", { shift: true }).trigger));
    expect(() => placeRule([key("SHIFT", { ctrl: true })], key("SHIFT", { ctrl: true, shift: true }), null)).toThrow(SAME_KEY);
    expect(triggerIdentity(pad("south+north").trigger)).toBe(triggerIdentity(pad("north + south").trigger));
    expect(() => placeRule([pad("south+north")], pad("north+south"), null)).toThrow(SAME_PAD);
  });

  it("stores a rule at its place or appends it, and checks a chord", () => {
    const rules = [key("F9"), key("F10")];
    expect(placeRule(rules, key("F9", { alt: true }), 0).map((r) => triggerIdentity(r.trigger))).toEqual([
      triggerIdentity(key("F9", { alt: true }).trigger), triggerIdentity(key("F10").trigger),
    ]);
    expect(placeRule(rules, key("F9"), 0)).toHaveLength(2);
    expect(placeRule(rules, key("F11"), null)).toHaveLength(3);
    expect(() => placeRule(rules, pad("back+start"), null)).toThrow(VIEW_MENU);
    expect(() => placeRule(rules, pad("south+south"), null)).toThrow(BAD_CHORD);
    expect(() => placeRule(rules, pad("south+east+west+north+dpad_up"), null)).toThrow(BAD_CHORD);
    expect(() => placeRule(rules, pad("banana"), null)).toThrow(BAD_CHORD);
    expect(MAX_RULES).toBe(64);
  });

  it.each([
    ["older fields with no key", { shortcut_profile: "p" }, [key("F9")]],
    ["older fields with null key", { shortcut_profile: "p", shortcut_key: null }, []],
    ["older fields with a pad", { shortcut_profile: "p", shortcut_key: { key: "F8", ctrl: true, alt: false, shift: false }, shortcut_pad: "back+south" },
      [key("F8", { ctrl: true }), pad("back+south")]],
    ["no profile", { shortcut_key: null }, []],
    ["a rule list", { shortcut_profile: "p", shortcut_rules: [] }, []],
  ])("reads %s", (_, settings, rules) => {
    expect(effectiveRules(settings)).toEqual(rules);
  });

  it.each([["250", 250], ["0", 0], ["5000", 5000], ["5001", undefined], ["2.5", undefined], ["-1", undefined], ["", undefined], ["1e3", undefined]])(
    "reads the confirmation time %s",
    (text, value) => {
      expect(parseDebounce(text)).toBe(value);
    },
  );
});

describe("controller shortcut recording", () => {
  const dev = { ...snapshot().devices[0]!, id: "pad" };
  const base = (changes: Partial<EngineStatus> = {}) =>
    status({ state: "capturing", binding_capture: true, device: dev, pad_region_capture: { serial: 0, chord: [] }, ...changes });
  const snap = (changes: Partial<EngineStatus>) => snapshot({ status: base(changes) });
  const held = (i: number) => base().buttons.map((_, j) => j === i);

  it("waits for neutral, then takes the largest chord once released (controls)", () => {
    const r = new PadShortcutRecorder("controls", base({ input_serial: 5 }), false);
    expect(r.onSnapshot(snap({ input_serial: 6, input_chord: ["south"], buttons: held(0) }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ input_serial: 6 }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ input_serial: 7, input_chord: ["south"], buttons: held(0) }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ input_serial: 8, input_chord: ["south", "east"], buttons: held(0) }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ input_serial: 9, input_chord: ["south"], buttons: held(0) }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ input_serial: 9 }))).toEqual({ kind: "accept", chord: "south+east" });
  });

  it("refuses View + Menu and needs neutral again", () => {
    const r = new PadShortcutRecorder("controls", base(), false);
    r.onSnapshot(snap({}));
    expect(r.onSnapshot(snap({ input_serial: 1, input_chord: ["back", "start"], buttons: held(4) }))).toEqual({ kind: "message", message: VIEW_MENU });
    expect(r.onSnapshot(snap({ input_serial: 1 }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ input_serial: 2, input_chord: ["north"] }))).toEqual({ kind: "accept", chord: "north" });
  });

  it("refuses a conflicting chord", () => {
    const r = new PadShortcutRecorder("controls", base(), false);
    r.onSnapshot(snap({}));
    const out = r.onSnapshot(snap({ input_serial: 1, input_chord: ["left_stick_up", "left_stick_down"], buttons: held(0) }));
    expect(out).toEqual({ kind: "message", message: BAD_CHORD });
  });

  it("follows the region serial and waits for centred sticks (regions)", () => {
    const r = new PadShortcutRecorder("regions", base({ pad_region_capture: { serial: 3, chord: [] } }), false);
    expect(r.onSnapshot(snap({ pad_region_capture: { serial: 4, chord: ["left_stick_outer"] }, stick_regions: ["outer", "center"] }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ pad_region_capture: { serial: 4, chord: [] } }))).toEqual({ kind: "none" });
    const push = snap({ pad_region_capture: { serial: 5, chord: ["left_stick_outer"] }, stick_regions: ["outer", "center"] });
    expect(r.onSnapshot(push)).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ pad_region_capture: { serial: 5, chord: [] }, stick_regions: ["inner", "center"] }))).toEqual({ kind: "none" });
    expect(r.onSnapshot(snap({ pad_region_capture: { serial: 5, chord: [] } }))).toEqual({ kind: "accept", chord: "left_stick_outer" });
  });

  it("prefers outer-ring inputs at equal size (outer)", () => {
    const r = new PadShortcutRecorder("outer", base({ pad_outer_capture: { serial: 0, chord: [] } }), false);
    r.onSnapshot(snap({}));
    r.onSnapshot(snap({ pad_outer_capture: { serial: 1, chord: ["left_stick_up"] }, stick_regions: ["outer", "center"] }));
    r.onSnapshot(snap({ pad_outer_capture: { serial: 2, chord: ["left_stick_outer_up"] }, stick_regions: ["outer", "center"] }));
    expect(r.onSnapshot(snap({ pad_outer_capture: { serial: 2, chord: [] }, stick_regions: ["inner", "center"] }))).toEqual({
      kind: "accept", chord: "left_stick_outer_up",
    });
  });

  it.each([
    ["the capture ends", { binding_capture: false }],
    ["another controller", { device: { ...dev, id: "other" } }],
    ["observing again", { state: "observing" as const }],
  ])("abandons when %s", (_, changes) => {
    const r = new PadShortcutRecorder("controls", base(), false);
    expect(r.onSnapshot(snap(changes))).toEqual({ kind: "abandon", message: CAPTURE_ABANDONED });
  });
});
