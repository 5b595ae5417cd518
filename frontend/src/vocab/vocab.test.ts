import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n/language";
import { keyNameFromEvent, keyNames, modifierOutputs, syncModifierKeys } from "./keys";
import { controllerInputNames, inputChordLabel, outputChordLabel, signedCount, splitChord } from "./inputs";
import { switchTargetFromValue, switchTargetValue } from "./switch-target";
import { fitTrajectory } from "./trajectory";

afterEach(() => setLanguage("zh-CN"));

const noMods = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false };

describe("key catalogue", () => {
  it("has the catalogue's shape", () => {
    expect(keyNames.length).toBe(115);
    expect(keyNames).not.toContain("F12");
    expect(modifierOutputs).toEqual(["key:CTRL", "key:SHIFT", "key:ALT", "key:WIN", "key:RCTRL", "key:RSHIFT", "key:RALT", "key:RWIN"]);
    expect(controllerInputNames.length).toBe(58);
    expect(new Set(controllerInputNames).size).toBe(58);
  });

  it.each([
    [{ code: "KeyA", key: "a" }, "A"],
    [{ code: "NumpadEnter", key: "Enter" }, "NUMPADENTER"],
    [{ code: "ControlRight", key: "Control" }, "RCTRL"],
    [{ code: "F12", key: "F12" }, ""],
    [{ code: "IntlRo", key: "ろ" }, ""],
    [{ code: "", key: "Escape" }, "ESC"],
    [{ key: " " }, "SPACE"],
    [{ key: "Control" }, "CTRL"],
    [{ key: "q" }, "Q"],
    [{ key: "Dead" }, ""],
  ])("keyNameFromEvent(%j) = %j", (event, name) => {
    expect(keyNameFromEvent(event)).toBe(name);
  });

  it.each([
    ["Ctrl held, right Ctrl already there", ["key:RCTRL"], { ctrlKey: true }, ["key:RCTRL"]],
    ["Ctrl held, none there", ["key:A"], { ctrlKey: true }, ["key:A", "key:CTRL"]],
    ["Ctrl released", ["key:CTRL", "key:RCTRL", "key:A"], {}, ["key:A"]],
    ["Meta and Shift held", [], { metaKey: true, shiftKey: true }, ["key:SHIFT", "key:WIN"]],
    ["Alt released keeps mouse buttons", ["key:RALT", "mouse:left"], {}, ["mouse:left"]],
  ])("syncModifierKeys: %s", (_, names, flags, expected) => {
    const set = new Set(names);
    syncModifierKeys(set, { ...noMods, ...flags });
    expect([...set].sort()).toEqual([...expected].sort());
  });
});

describe("chord labels", () => {
  it.each([
    ["zh-CN", "output", "key:CTRL+mouse:left", "Ctrl + 鼠标左键"],
    ["zh-CN", "output", "key:SPACE", "空格"],
    ["zh-CN", "output", " key:NUMPADENTER + + wheel:up ", "Num Enter + 滚轮向上"],
    ["zh-CN", "output", "key:UNKNOWN+macro:x", "UNKNOWN + macro:x"],
    ["en", "output", "key:ESC+mouse:x2", "Esc + Mouse button 5"],
    ["zh-CN", "input", "back+start", "View / 返回 + Menu / 开始"],
    ["zh-CN", "input", "left_stick+custom_pin", "left_stick + custom_pin"],
    ["en", "input", "south+left_trigger_full", "A / South + LT full pull"],
  ])("%s %s %j", (language, kind, chord, label) => {
    setLanguage(language);
    expect(kind === "input" ? inputChordLabel(chord) : outputChordLabel(chord)).toBe(label);
  });

  it("splits chords on plus signs, trimming and dropping empty parts", () => {
    expect(splitChord(" a + b ++c+")).toEqual(["a", "b", "c"]);
    expect(splitChord("")).toEqual([]);
  });
});

describe("small conversions", () => {
  it.each([
    [[], 200, 100, 10, { path: "", start: [100, 50], end: [100, 50], delta: [0, 0] }],
    [[{ position: [5, 5] }], 200, 100, 10, { path: "100.0,50.0", start: [100, 50], end: [100, 50], delta: [0, 0] }],
    // 8 counts of jitter are drawn at the 80 by 36 scale: (100 - 20) / 36 = 2.222 per count.
    [[{ position: [0, 0] }, { position: [8, 0] }], 200, 100, 10, { path: "91.1,50.0 108.9,50.0", start: [91.1, 50], end: [108.9, 50], delta: [8, 0] }],
    [[{ position: [0, 0] }, { position: [400, -100] }], 420, 120, 10, { path: "10.0,110.0 410.0,10.0", start: [10, 110], end: [410, 10], delta: [400, -100] }],
  ] as const)("fitTrajectory %#", (points, width, height, margin, expected) => {
    const fitted = fitTrajectory(points as never, width, height, margin);
    expect(fitted.path).toBe(expected.path);
    expect(fitted.delta).toEqual(expected.delta);
    fitted.start.forEach((v, i) => expect(v).toBeCloseTo(expected.start[i] ?? NaN, 1));
    fitted.end.forEach((v, i) => expect(v).toBeCloseTo(expected.end[i] ?? NaN, 1));
  });

  it("converts switch targets and signed counts", () => {
    expect(switchTargetFromValue("restore")).toEqual({ kind: "restore" });
    expect(switchTargetFromValue("none")).toEqual({ kind: "none" });
    expect(switchTargetFromValue("p-1")).toEqual({ kind: "profile", profile_id: "p-1" });
    expect(switchTargetValue({ kind: "profile", profile_id: "p-1" })).toBe("p-1");
    expect(switchTargetValue({ kind: "restore" })).toBe("restore");
    expect([5, 0, -5].map(signedCount)).toEqual(["+5", "0", "-5"]);
  });
});
