import { describe, expect, it } from "vitest";
import type { Layer, Profile } from "../bridge/types";
import {
  effectiveProfile,
  isOverridden,
  moveLayer,
  newLayer,
  overridePreview,
  restoreInheritance,
  updateProfile,
  withThreshold,
} from "./layers";

function profile(layer: Partial<Layer> = {}, more: Layer[] = []): Profile {
  return {
    name: "测试",
    virtual_gamepad: "none",
    gyro: { enabled: true, sensitivity: 1, output: "mouse", activation: "left_trigger", motion: { flick: { enabled: false, deadzone: 0.9 } } },
    input: { deadzone_left: 0.1 },
    gamepad_bindings: [{ input: "south", output: "south" }, { input: "east", output: "east" }],
    actions: [{ name: "跳跃", input: "south", output: "key:SPACE" }],
    layers: [{ id: "L", name: "瞄准层", actions: [], settings: {}, disabled_inputs: [], ...layer }, ...more],
  };
}

const layerOf = (p: Profile, id = "L") => p.layers!.find((l) => l.id === id)!;

describe("layer functions", () => {
  it.each<[string, Partial<Layer>, (view: Profile) => unknown, unknown]>([
    ["a marker sets the field to none", { settings: { gyro: { activation: { clear: true } } } }, (v) => v.gyro?.activation, null],
    ["nested objects merge", { settings: { gyro: { motion: { flick: { enabled: true } } } } }, (v) => v.gyro?.motion, { flick: { enabled: true, deadzone: 0.9 } }],
    ["lists are replaced whole", { settings: { gamepad_bindings: [{ input: "north", output: "south" }] } }, (v) => v.gamepad_bindings, [{ input: "north", output: "south" }]],
    ["actions come from the layer", { actions: [{ name: "蹲", input: "east", output: "key:C" }] }, (v) => v.actions.map((a) => a.name), ["蹲"]],
    ["the name comes from the base", { settings: {} }, (v) => v.name, "测试"],
  ])("view: %s", (_, layer, read, expected) => {
    expect(read(effectiveProfile(profile(layer), "L"))).toEqual(expected);
  });

  it.each<[string, Partial<Layer>, (p: Profile) => void, unknown]>([
    ["an edit writes only its override", {}, (p) => void (p.gyro!.sensitivity = 2), { gyro: { sensitivity: 2 } }],
    ["clearing an optional input stores a marker", {}, (p) => void (p.gyro!.activation = null as never), { gyro: { activation: { clear: true } } }],
    ["deleting an optional input stores a marker", {}, (p) => void delete p.gyro!.activation, { gyro: { activation: { clear: true } } }],
    [
      "setting the base value back removes nothing",
      { settings: { gyro: { sensitivity: 2 } } },
      (p) => void (p.gyro!.sensitivity = 1),
      { gyro: { sensitivity: 1 } },
    ],
    [
      "a new override merges with the section's others",
      { settings: { gyro: { sensitivity: 2 } } },
      (p) => void (p.gyro!.motion = { flick: { enabled: true, deadzone: 0.9 } }),
      { gyro: { sensitivity: 2, motion: { flick: { enabled: true } } } },
    ],
    [
      "a list edit stores the whole list",
      {},
      (p) => void p.gamepad_bindings!.splice(0, 1),
      { gamepad_bindings: [{ input: "east", output: "east" }] },
    ],
    ["the name and output device never reach the layer", {}, (p) => void ((p.name = "x"), (p.virtual_gamepad = "dualsense")), {}],
  ])("edit: %s", (_, layer, edit, settings) => {
    const next = updateProfile(profile(layer), "L", edit);
    expect(layerOf(next).settings).toEqual(settings);
    expect(next.gyro).toEqual(profile().gyro);
    expect(next.name).toBe("测试");
  });

  it("an edit of the layer's actions stays in the layer", () => {
    const next = updateProfile(profile(), "L", (p) => void p.actions.push({ name: "蹲", input: "east", output: "key:C" }));
    expect(layerOf(next).actions).toEqual([{ name: "蹲", input: "east", output: "key:C" }]);
    expect(next.actions).toEqual(profile().actions);
  });

  it.each<[string, Layer["settings"], string, boolean]>([
    ["a set value", { gyro: { sensitivity: 2 } }, "gyro.sensitivity", true],
    ["a missing key", { gyro: { sensitivity: 2 } }, "gyro.output", false],
    ["a marker on the way", { gyro: { clear: true } }, "gyro.sensitivity", true],
    ["a whole list before the end", { gamepad_bindings: [] }, "gamepad_bindings.0", true],
    ["an empty layer", {}, "gyro", false],
  ])("override test: %s", (_, settings, path, expected) => {
    expect(isOverridden(layerOf(profile({ settings })), path)).toBe(expected);
  });

  it.each<[string, Layer["settings"], string, unknown]>([
    ["restoring the only override deletes the section", { gyro: { sensitivity: 2 } }, "gyro.sensitivity", {}],
    ["nested empty objects go too", { gyro: { motion: { flick: { deadzone: 0.5 } } } }, "gyro.motion.flick.deadzone", {}],
    ["other overrides stay", { gyro: { sensitivity: 2, output: "right_stick" } }, "gyro.sensitivity", { gyro: { output: "right_stick" } }],
    ["the walk stops at a marker", { gyro: { activation: { clear: true } } }, "gyro.activation", {}],
    ["a whole section", { stick_zones: { left_outer: 0.8 }, gyro: { sensitivity: 2 } }, "stick_zones", { gyro: { sensitivity: 2 } }],
  ])("restore: %s", (_, settings, path, expected) => {
    expect(restoreInheritance(layerOf(profile({ settings })), path).settings).toEqual(expected);
  });

  it("previews disabled, replaced and overridden actions", () => {
    const p = profile({ disabled_inputs: ["south"], actions: [{ name: "换弹", input: "west", output: "key:R" }, { name: "蹲", input: "b+a", output: "key:C" }] }, [
      { id: "M", name: "高层", actions: [{ name: "近战", input: "a+b", output: "key:V" }], disabled_inputs: ["west"] },
    ]);
    p.actions.push({ name: "装弹", input: " west ", output: "key:T" });
    expect(overridePreview(p, "L").map((e) => [e.kind, e.source, e.action.name])).toEqual([
      ["禁用继承", "基础层", "跳跃"],
      ["替换继承", "基础层", "装弹"],
      ["会被高优先级层覆盖", "高层", "换弹"],
      ["会被高优先级层覆盖", "高层", "蹲"],
    ]);
    expect(overridePreview(p, "M").map((e) => [e.kind, e.source, e.action.name])).toEqual([
      ["禁用继承", "基础层", "装弹"],
      ["禁用继承", "瞄准层", "换弹"],
      ["替换继承", "瞄准层", "蹲"],
    ]);
  });
});

describe("layer panel rules", () => {
  it("a lower threshold lowers the hysteresis to at most half of it", () => {
    const layer = newLayer("新配置层", () => "id-1");
    expect(layer).toEqual({
      id: "id-1",
      name: "新配置层",
      input: "left_shoulder",
      activation_threshold: 0.5,
      activation_hysteresis: 0.1,
      settings: {},
      actions: [],
      disabled_inputs: [],
    });
    expect(withThreshold(layer, 0.1)).toMatchObject({ activation_threshold: 0.1, activation_hysteresis: 0.05 });
    expect(withThreshold(layer, 0.9)).toMatchObject({ activation_threshold: 0.9, activation_hysteresis: 0.1 });
  });

  it("priority swaps with the neighbour and stops at the ends", () => {
    const p = profile({}, [{ id: "M", actions: [] }, { id: "N", actions: [] }]);
    expect(moveLayer(p, "M", 1).layers!.map((l) => l.id)).toEqual(["L", "N", "M"]);
    expect(moveLayer(p, "M", -1).layers!.map((l) => l.id)).toEqual(["M", "L", "N"]);
    expect(moveLayer(p, "L", -1)).toBe(p);
    expect(moveLayer(p, "N", 1)).toBe(p);
  });
});

describe("layer ids", () => {
  it("are version-4 UUIDs, also without randomUUID", () => {
    const saved = crypto.randomUUID;
    try {
      Object.defineProperty(crypto, "randomUUID", { value: undefined, configurable: true });
      expect(newLayer("x").id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      Object.defineProperty(crypto, "randomUUID", { value: saved, configurable: true });
    }
  });
});
