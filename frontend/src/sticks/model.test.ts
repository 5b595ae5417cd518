import { describe, expect, it } from "vitest";
import type { Profile } from "../bridge/types";
import {
  DEFAULT_OVERLAP, effectiveDeadzone, flickMode, padTouchPoint, parseRadial, releaseEstimate, setAudioHaptics, setDeadzone, setFlickInput, setFlickMode,
  sampledResponse, setNativeFeedback, setSoftFollows, setStickMouse, setTouchPassthrough, triggerStages,
} from "./model";

const profile = (extra: Partial<Profile> = {}): Profile => ({ name: "p", actions: [], ...structuredClone(extra) });

describe("deadzones", () => {
  it("the right deadzone at 10 % with only stick_deadzone 0.08 stores both sides", () => {
    const p = profile({ stick_deadzone: 0.08 });
    setDeadzone(p, "right", 0.1);
    expect(p.input).toMatchObject({ deadzone_left: 0.08, deadzone_right: 0.1, lstick_directions: "axis_threshold", trig_debounce_ms: 4 });
    expect((p.input as { lstick_radial: number[] }).lstick_radial).toHaveLength(72);
  });

  it.each([
    ["its own value", { input: { deadzone_left: 0.2 }, stick_deadzone: 0.05 }, 0.2],
    ["the stick mouse's on its stick", { stick_mouse: { enabled: true, stick: "left", deadzone: 0.15 }, stick_deadzone: 0.05 }, 0.15],
    ["not the stick mouse's on the other stick", { stick_mouse: { enabled: true, stick: "right", deadzone: 0.15 }, stick_deadzone: 0.05 }, 0.05],
    ["not a disabled stick mouse's", { stick_mouse: { enabled: false, stick: "left", deadzone: 0.15 }, stick_deadzone: 0.05 }, 0.05],
  ] as const)("left side takes %s", (_, extra, want) => {
    expect(effectiveDeadzone(profile(extra as Partial<Profile>), "left")).toBe(want);
  });

  it("copies a deadzone to the stick mouse on that stick, and pins both sides when the stick mouse changes", () => {
    const p = profile({ stick_deadzone: 0.05, stick_mouse: { enabled: true, stick: "right", deadzone: 0.12 } });
    setDeadzone(p, "right", 0.2);
    expect(p.stick_mouse).toMatchObject({ deadzone: 0.2 });
    const q = profile({ stick_deadzone: 0.05, stick_mouse: { enabled: true, stick: "right", deadzone: 0.12 } });
    setStickMouse(q, { stick: "left" });
    expect(q.input).toMatchObject({ deadzone_left: 0.05, deadzone_right: 0.12 });
    expect(q.stick_mouse).toMatchObject({ stick: "left" });
  });
});

describe("flick modes", () => {
  it.each([
    ["off", { enabled: false, only: false, rotate_only: false, stick_aim: false }],
    ["flick", { enabled: true, only: false, rotate_only: false, stick_aim: false }],
    ["flick_only", { enabled: true, only: true, rotate_only: false, stick_aim: false }],
    ["rotate_only", { enabled: true, only: false, rotate_only: true, stick_aim: false }],
    ["aim", { enabled: false, only: false, rotate_only: false, stick_aim: true }],
  ] as const)("%s is stored and read back", (mode, want) => {
    const flick: Record<string, unknown> = { enabled: true, only: true, rotate_only: true, stick_aim: true };
    setFlickMode(flick, mode);
    expect(flick).toEqual(want);
    expect(flickMode(flick)).toBe(mode);
  });

  it.each([
    ["rotate only wins over only", { enabled: true, only: true, rotate_only: true }, "rotate_only"],
    ["stick aim while enabled is flick", { enabled: true, stick_aim: true }, "flick"],
  ] as const)("reads %s", (_, flick, want) => {
    expect(flickMode(flick)).toBe(want);
  });

  it.each([
    ["pause clears enable", { enable_input: "l3", pause_input: null }, "pause_input", "r3", { enable_input: null, pause_input: "r3" }],
    ["enable clears pause", { enable_input: null, pause_input: "r3" }, "enable_input", "l3", { enable_input: "l3", pause_input: null }],
    ["clearing one keeps the other", { enable_input: "l3", pause_input: null }, "pause_input", "", { enable_input: "l3", pause_input: null }],
  ] as const)("%s", (_, start, which, value, want) => {
    const flick: Record<string, unknown> = { ...start };
    setFlickInput(flick, which, value);
    expect(flick).toEqual(want);
  });

  it("estimates the release time per turn angle", () => {
    expect(releaseEstimate(200, 1)).toEqual(["50.0", "100.0", "200.0"]);
    expect(releaseEstimate(200, 0)).toEqual(["200.0", "200.0", "200.0"]);
  });
});

describe("radial factors and overlap", () => {
  const ones = (n: number) => JSON.stringify(new Array(n).fill(1));
  it.each([
    ["72 ones", ones(72), true],
    ["71 factors", ones(71), false],
    ["73 factors", ones(73), false],
    ["a factor below 0.05", JSON.stringify([0.04, ...new Array(71).fill(1)]), false],
    ["a factor above 20", JSON.stringify([20.5, ...new Array(71).fill(1)]), false],
    ["a text", JSON.stringify(["1", ...new Array(71).fill(1)]), false],
    ["not JSON", "1, 1, 1", false],
  ])("%s", (_, text, ok) => {
    expect(parseRadial(text) !== undefined).toBe(ok);
  });

  it("shows the default overlap rounded", () => {
    expect(DEFAULT_OVERLAP).toBe(36.87);
  });
});

describe("triggers and touch", () => {
  it("soft threshold follows the trigger at −1 and returns to 0.25", () => {
    const p = profile({ trigger_stages: { left_mode: "may_skip", soft_threshold: 0.4 } });
    setSoftFollows(p, true);
    expect(p.trigger_stages).toEqual({ left_mode: "may_skip", right_mode: "no_skip", soft_threshold: -1, skip_delay_ms: 150 });
    setSoftFollows(p, false);
    expect(triggerStages(p).soft_threshold).toBe(0.25);
  });

  it("touch pass-through turns the touch mouse off, and leaving it keeps it off", () => {
    const p = profile({ touchpad: { enabled: true, pointer_speed: 2 } });
    setTouchPassthrough(p, true);
    expect(p.touchpad).toEqual({ enabled: false, pointer_speed: 2, passthrough: true });
    setTouchPassthrough(p, false);
    expect(p.touchpad).toEqual({ enabled: false, pointer_speed: 2, passthrough: false });
  });

  it.each([
    [0, 0, { x: 0, y: 0 }],
    [32767, 32767, { x: 1919, y: 1079 }],
    [16384, 8192, { x: 960, y: 270 }],
    [-32768, -16384, { x: 0, y: 0 }],
  ])("pad touch (%d, %d) lands on the 1920 × 1080 surface", (x, y, want) => {
    expect(padTouchPoint(x, y)).toMatchObject(want);
  });
});

describe("feedback", () => {
  const layered = () =>
    profile({
      feedback: { rumble_enabled: true, audio_haptics_enabled: true },
      layers: [
        { id: "a", actions: [], settings: { feedback: { dualsense_triggers: false, rumble_enabled: true, lightbar_enabled: false } } },
        { id: "b", actions: [], settings: { feedback: { dualsense_speaker: true } } },
      ],
    });

  it("native feedback on switches the experimental haptics and rumble off and clears the layers' overrides", () => {
    const p = layered();
    setNativeFeedback(p, true);
    expect(p.feedback).toEqual({ rumble_enabled: false, audio_haptics_enabled: false, dualsense_bt_haptics: true, dualsense_triggers: true, dualsense_speaker: true });
    expect(p.layers![0]!.settings).toEqual({ feedback: { lightbar_enabled: false } });
    expect(p.layers![1]!.settings).toEqual({});
  });

  it("native feedback off keeps the layers' rumble overrides", () => {
    const p = layered();
    setNativeFeedback(p, false);
    expect(p.layers![0]!.settings).toEqual({ feedback: { rumble_enabled: true, lightbar_enabled: false } });
  });

  it("the experimental haptics on switch native feedback off and rumble on", () => {
    const p = profile({ feedback: { rumble_enabled: false, dualsense_bt_haptics: true, dualsense_triggers: true, dualsense_speaker: true } });
    setAudioHaptics(p, true);
    expect(p.feedback).toEqual({ rumble_enabled: true, audio_haptics_enabled: true, dualsense_bt_haptics: false, dualsense_triggers: false, dualsense_speaker: false });
  });
});

describe("stick mouse response", () => {
  it("shows every 16th of the program's [x, y] pairs and the last", () => {
    const pairs = Array.from({ length: 129 }, (_, i) => [i / 128, (i / 128) ** 2]);
    const shown = sampledResponse(pairs);
    expect(shown).toHaveLength(9);
    expect(shown[4]).toEqual([0.5, 0.25]);
    expect(shown.flat().every(Number.isFinite)).toBe(true);
    expect(sampledResponse(pairs.slice(0, 20)).at(-1)).toEqual(pairs[19]);
  });
});
