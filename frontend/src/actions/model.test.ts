import { describe, expect, it } from "vitest";
import type { Action, GamepadBinding, Profile } from "../bridge/types";
import {
  actionComplete,
  actionSubmitError,
  bindingSavable,
  composeOutput,
  controlCounts,
  defaultBindings,
  deleteBinding,
  filterRows,
  groupEntries,
  groupRows,
  inputPickDisabled,
  inputsConflict,
  isAnalogBinding,
  mappingEntries,
  MAX_ACTIONS,
  NOTE_DOUBLE,
  NOTE_LONG,
  NOTE_LONG_DOUBLE,
  NOTE_SHORT,
  outputChoiceDisabled,
  outputTaken,
  padOutputGroups,
  pickInput,
  REPEAT_MESSAGE,
  settleAnalog,
  standardLayoutFill,
  tableRows,
  timingNotes,
  timingPeers,
  toolStates,
  withBindingInput,
  withMotionInput,
  withOutput,
} from "./model";
import { effectiveProfile } from "../editor/layers";

function profile(changes: Partial<Profile> = {}): Profile {
  return {
    name: "p",
    virtual_gamepad: "none",
    gyro: { enabled: false, output: "mouse" },
    actions: [
      { name: "跳跃", input: "south", output: "key:SPACE" },
      { name: "开火", input: "right_trigger", output: "mouse:left" },
      { name: "换弹", input: "west+left_shoulder", output: "key:R" },
    ],
    ...changes,
  };
}

const summary = (p: Profile, layerId = "") => {
  const layer = p.layers?.find((l) => l.id === layerId);
  return mappingEntries(effectiveProfile(p, layerId), p, layer).map((e) => `${e.kind}:${e.name}:${e.controls.join(",")}${e.owned === undefined ? "" : e.owned ? ":own" : ":base"}`);
};

describe("mapping entries", () => {
  it("lists actions with the controls they occupy", () => {
    expect(summary(profile({ actions: [...profile().actions, { name: "空", input: "", output: "key:A" }, { name: "滑", input: "touch_swipe_up+touch1", output: "key:B" }] }))).toEqual([
      "action:跳跃:south",
      "action:开火:right_trigger",
      "action:换弹:west,left_shoulder",
      "action:空:unbound",
      "action:滑:touchpad",
    ]);
  });

  it("leaves out base actions the layer disables or binds again, and marks ownership", () => {
    const p = profile({
      layers: [{ id: "L", name: "层", actions: [{ name: "蹲", input: "left_shoulder+west", output: "key:C" }], disabled_inputs: ["south"], settings: { gyro: { enabled: true } } }],
    });
    expect(summary(p, "L")).toEqual(["action:开火:right_trigger:base", "action:蹲:left_shoulder,west:own", "gyro:体感:motion:own"]);
  });

  it("adds the target's bindings, turns, motion, stick-mouse, flick and gyro entries", () => {
    const p = profile({
      actions: [],
      virtual_gamepad: "xbox_360",
      gamepad_bindings: [{ input: "south", output: "south" }, { input: "touch1", output: "touchpad" }, { input: "left_stick", output: "left_stick" }],
      stick_mouse: { enabled: true, stick: "left" },
      gyro: {
        enabled: true,
        output: "mouse",
        motion: {
          flick: { enabled: true, stick: "right" },
          turns: [{ name: "转身", input: "right_stick_click", degrees: 180, duration_ms: 100, output: "mouse" }],
          bindings: [{ name: "倾斜", input: "imu_tilt_left", output: "key:Q" }],
        },
      },
    });
    expect(summary(p)).toEqual([
      "binding:south:south",
      "binding:left_stick:left_stick",
      "turn:转身:right_stick",
      "motion:倾斜:motion",
      "stick_mouse:摇杆鼠标:left_stick",
      "flick:拨动／转动:right_stick",
      "gyro:体感:motion",
    ]);
    const passThrough = { ...p, virtual_gamepad: "dualsense", gyro: { ...p.gyro, output: "dualsense_imu" } };
    expect(summary(passThrough).filter((s) => /^(motion|flick|binding:touchpad)/.test(s))).toEqual(["binding:touchpad:touchpad"]);
    const groups = groupEntries(mappingEntries(p, p)).map(({ group, entries }) => `${group.id}=${entries.map((e) => e.kind).join(",")}`);
    expect(groups).toEqual(["left_top=", "left_stick=binding,stick_mouse", "dpad=", "right_top=", "face=binding", "right_stick=turn,flick", "center=", "extra=", "motion=motion,gyro"]);
  });
});

describe("the table", () => {
  const rows = tableRows(profile({
    actions: [
      { name: "跳跃", input: "south", output: "key:SPACE" },
      { name: "待绑定", input: "", output: "key:E" },
      { name: "二段跳", input: "south", output: "key:SPACE", trigger: "double" },
      { name: "蹲", input: "left_shoulder+west", output: "key:C" },
      { name: "站", input: "west+left_shoulder", output: "key:X" },
      { name: "点", input: "touch1", output: "mouse:left" },
    ],
  }));
  const shown = (row: { output: string }) => [row.output === "key:SPACE" ? "空格" : row.output];

  it("groups by normalised input, the group without input first", () => {
    expect(groupRows(rows).map((g) => `${g.key}:${g.rows.length}`)).toEqual([":1", "south:2", "left_shoulder+west:2", "touch1:1"]);
  });

  it.each([
    ["a name", { query: "蹲" }, ["蹲"]],
    ["a raw input", { query: "TOUCH" }, ["点"]],
    ["a shown output", { query: "空格" }, ["跳跃", "二段跳"]],
    ["a control", { query: "", control: "west" }, ["蹲", "站"]],
    ["touch inputs", { query: "", touchOnly: true }, ["点"]],
    ["nothing", { query: "none at all" }, []],
  ])("filters by %s", (_, filter, names) => {
    expect(filterRows(rows, { ...filter, shown }).map((r) => r.name)).toEqual(names);
  });

  it("counts controls largest first", () => {
    expect(controlCounts(rows).slice(0, 3)).toEqual([["south", 2], ["left_shoulder", 2], ["west", 2]]);
  });
});

describe("virtual gamepad bindings", () => {
  it("a profile without a stored list shows the default; deleting a row stores the rest", () => {
    const p = profile({ virtual_gamepad: "dualsense", gamepad_bindings: undefined });
    expect(tableRows(p).filter((r) => r.kind === "binding")).toHaveLength(20);
    deleteBinding(p, 0);
    expect(p.gamepad_bindings).toEqual(defaultBindings("dualsense").slice(1));
  });

  it("the standard layout adds only unused controls and stops at 64", () => {
    const p = profile({ virtual_gamepad: "xbox_360", gamepad_bindings: [{ input: "east", output: "south" }, { input: "left_stick", output: "right_stick" }] });
    const filled = standardLayoutFill(p);
    expect(filled.slice(0, 2)).toEqual(p.gamepad_bindings);
    expect(filled.map((b) => b.output)).not.toContain("east");
    expect(filled.filter((b) => b.output === "south")).toHaveLength(1);
    expect(filled).toHaveLength(2 + 19 - 4);
    const full = profile({ virtual_gamepad: "xbox_360", gamepad_bindings: Array.from({ length: 63 }, () => ({ input: "misc1", output: "guide" })) });
    expect(standardLayoutFill(full)).toHaveLength(64);
  });

  it.each<[string, GamepadBinding, boolean]>([
    ["a stick output", { input: "left_stick", output: "right_stick" }, true],
    ["trigger to trigger", { input: " left_trigger ", output: "right_trigger" }, true],
    ["button to trigger", { input: "south", output: "left_trigger" }, false],
    ["trigger chord to trigger", { input: "left_trigger+south", output: "left_trigger" }, false],
    ["trigger to button", { input: "left_trigger", output: "south" }, false],
  ])("analog: %s", (_, binding, analog) => {
    expect(isAnalogBinding(binding)).toBe(analog);
  });

  it("an analog binding holds and offers no timing; stick and non-stick sides clear each other", () => {
    expect(settleAnalog({ input: "left_stick", output: "right_stick", trigger: "long", trigger_ms: 500, toggle: true, turbo_ms: 100, allow_simultaneous: true })).toEqual({
      input: "left_stick",
      output: "right_stick",
      trigger: "down",
      toggle: false,
      turbo_ms: null,
      allow_simultaneous: false,
    });
    expect(withBindingInput({ input: "south", output: "east" }, "left_stick")).toMatchObject({ input: "left_stick", output: "" });
    expect(withBindingInput({ input: "left_stick", output: "right_stick" }, "south")).toMatchObject({ input: "south", output: "" });
  });

  it("one binding per virtual stick or trigger", () => {
    const bindings: GamepadBinding[] = [{ input: "left_stick", output: "left_stick" }, { input: "south", output: "right_trigger" }, { input: "left_trigger", output: "left_trigger" }];
    expect(outputTaken(bindings, null, "left_stick")).toBe(true);
    expect(outputTaken(bindings, 0, "left_stick")).toBe(false);
    expect(outputTaken(bindings, null, "right_trigger")).toBe(false);
    expect(outputTaken(bindings, null, "left_trigger")).toBe(true);
    expect(bindingSavable({ input: "right_stick", output: "left_stick" }, "xbox_360", bindings, null)).toBe(false);
    expect(bindingSavable({ input: "right_stick", output: "right_stick" }, "xbox_360", bindings, null)).toBe(true);
    expect(bindingSavable({ input: "south", output: "touchpad" }, "xbox_360", bindings, null)).toBe(false);
    expect(bindingSavable({ input: "south+right_stick", output: "north" }, "xbox_360", bindings, null)).toBe(false);
    expect(bindingSavable({ input: "south", output: "north", trigger_ms: 5 }, "xbox_360", bindings, null)).toBe(false);
  });
});

describe("timing notes", () => {
  const actions = (list: Partial<Action>[]): Profile => profile({ actions: list.map((a, i) => ({ name: `a${i}`, input: "south", output: "key:A", ...a })) });
  it.each<[string, Partial<Action>[], Action["trigger"], string[]]>([
    ["a long peer of a down action", [{ trigger: "long", trigger_ms: 400 }], "down", [NOTE_LONG]],
    ["a short peer of an on-press action", [{ trigger: "short" }], "on_press", [NOTE_SHORT]],
    ["a double peer of a short action", [{ trigger: "double", trigger_ms: 300 }, { trigger: "double" }], "short", [NOTE_DOUBLE.replace("{0}", "300")]],
    ["long and double peers of a long action", [{ trigger: "long" }, { trigger: "double" }], "long", [NOTE_LONG_DOUBLE]],
    ["a peer that allows simultaneity", [{ trigger: "long", allow_simultaneous: true }], "down", []],
    ["a peer on another input", [{ trigger: "long", input: "east" }], "down", []],
    ["a trigger peer with another threshold", [{ trigger: "long", input: "left_trigger", threshold: 0.8 }], "down", []],
  ])("%s", (_, peers, trigger, notes) => {
    const p = actions(peers);
    const self: Action = { name: "x", input: peers[0]?.input === "left_trigger" ? "left_trigger" : "south", output: "key:B", trigger };
    expect(timingNotes(trigger!, timingPeers(self, p))).toEqual(notes);
    expect(timingNotes(trigger!, timingPeers({ ...self, allow_simultaneous: true }, p))).toEqual([]);
  });

  it("counts non-analog gamepad bindings of a virtual gamepad", () => {
    const p = profile({ actions: [], virtual_gamepad: "xbox_360", gamepad_bindings: [{ input: "south", output: "south", trigger: "long" }, { input: "south", output: "touchpad", trigger: "short" }] });
    expect(timingPeers({ input: "south", trigger: "down" }, p)).toEqual({ long: 250 });
  });
});

describe("output composition", () => {
  it("keeps Ctrl, A and one wheel direction in combination mode", () => {
    let parts: string[] = [];
    for (const choice of ["key:CTRL", "key:A", "wheel:up", "wheel:down"]) parts = composeOutput(parts, choice, true);
    expect(parts).toEqual(["key:CTRL", "key:A", "wheel:down"]);
  });

  it.each([
    ["a modifier toggles", ["key:CTRL", "key:A"], "key:CTRL", false, ["key:A"]],
    ["a single choice replaces non-modifiers", ["key:SHIFT", "key:A"], "mouse:left", false, ["key:SHIFT", "mouse:left"]],
    ["a combination choice toggles off", ["key:A", "key:B"], "key:A", true, ["key:B"]],
  ])("%s", (_, parts, choice, combination, expected) => {
    expect(composeOutput(parts, choice, combination)).toEqual(expected);
  });

  it("refuses a fifth part and drops the scroll repeat with the last wheel", () => {
    expect(outputChoiceDisabled(["key:A", "key:B", "key:C", "key:D"], "key:E", true)).toBe(true);
    expect(outputChoiceDisabled(["key:A", "key:B", "key:C", "key:D"], "key:E", false)).toBe(false);
    expect(withOutput({ input: "south", output: "wheel:up", repeat_ms: 100 }, ["key:A"]).repeat_ms).toBeNull();
    expect(withOutput({ input: "south", output: "wheel:up", repeat_ms: 100 }, ["wheel:down"]).repeat_ms).toBe(100);
  });
});

describe("checks and limits", () => {
  const good: Action = { name: "跳跃", input: "south", output: "key:SPACE", threshold: 0.5 };
  it.each<[string, Partial<Action>, boolean]>([
    ["a complete action", {}, true],
    ["a blank name", { name: "  " }, false],
    ["five inputs", { input: "a+b+c+d+e" }, false],
    ["no output", { output: "" }, false],
    ["a threshold of 1", { threshold: 1 }, false],
    ["a fractional trigger time", { trigger_ms: 12.5 }, false],
    ["turbo below 20", { turbo_ms: 10 }, false],
    ["chord wait above 500", { chord_wait_ms: 510 }, false],
  ])("%s", (_, changes, complete) => {
    expect(actionComplete({ ...good, ...changes })).toBe(complete);
  });

  it("submitting refuses a bad scroll interval", () => {
    expect(actionSubmitError({ ...good, output: "wheel:up", repeat_ms: 10 })).toBe(REPEAT_MESSAGE);
    expect(actionSubmitError({ ...good, output: "wheel:up", repeat_ms: 20.5 })).toBe(REPEAT_MESSAGE);
    expect(actionSubmitError({ ...good, output: "wheel:up", repeat_ms: 100 })).toBeUndefined();
  });

  it("a motion input resets the range", () => {
    const binding = { name: "n", input: "imu_tilt_left", output: "key:Q", range: 30, threshold: 0.4, mode: "hold" as const, turbo_ms: 100, curve: [] };
    expect(withMotionInput(binding, "imu_gyro_yaw").range).toBe(360);
    expect(withMotionInput(binding, "imu_accel_up").range).toBe(1);
  });

  it.each([
    ["actions", { actions: Array.from({ length: MAX_ACTIONS }, () => ({ input: "south", output: "key:A" })) }, "addAction"],
    ["bindings", { virtual_gamepad: "xbox_360", gamepad_bindings: Array.from({ length: 64 }, () => ({ input: "south", output: "south" })) }, "addBinding"],
    ["motion actions", { gyro: { motion: { bindings: Array.from({ length: 64 }, () => ({})) } } }, "addMotion"],
    ["turns", { gyro: { motion: { turns: Array.from({ length: 32 }, () => ({})) } } }, "addTurn"],
  ] as const)("the limit of %s disables its tool", (_, changes, tool) => {
    const states = toolStates(profile(changes as Partial<Profile>), { blocked: false, touchOnly: false });
    expect(states[tool]).toBe(false);
    expect(toolStates(profile(), { blocked: false, touchOnly: false }).addAction).toBe(true);
  });

  it("offers the standard fill only when it adds something, and nothing while blocked", () => {
    const full = profile({ virtual_gamepad: "xbox_360" });
    expect(toolStates(full, { blocked: false, touchOnly: false }).fillStandard).toBeUndefined();
    expect(toolStates({ ...full, gamepad_bindings: [] }, { blocked: false, touchOnly: false }).fillStandard).toBe(true);
    expect(Object.values(toolStates({ ...full, gamepad_bindings: [] }, { blocked: true, touchOnly: false })).every((v) => v === false)).toBe(true);
  });
});

describe("input conflicts", () => {
  it.each([
    ["south", "south", true],
    ["left_stick_up", "left_stick_down", true],
    ["left_stick_up", "right_stick_down", false],
    ["dpad_left", "dpad_right", true],
    ["dpad_left", "dpad_up", false],
    ["left_stick_inner", "left_stick_outer_up", true],
    ["left_stick_outer_up", "left_stick_outer_left", true],
    ["left_stick_outer", "left_stick_outer_up", false],
    ["left_stick_outer_up", "right_stick_outer_up", false],
  ])("%s with %s: %s", (a, b, conflict) => {
    expect(inputsConflict(a, b)).toBe(conflict);
  });
});

describe("input picker", () => {
  const four = ["south", "east", "west", "north"];
  it.each<[string, string[], string, boolean, string[], boolean]>([
    ["a pick replaces the chord outside combination mode", ["south", "east"], "west", false, ["west"], false],
    ["a pick adds a part in combination mode", ["south"], "east", true, ["south", "east"], false],
    ["picking a part again removes it", ["south", "east"], "south", true, ["east"], false],
    ["a fifth part is offered disabled", four, "left_shoulder", true, [...four, "left_shoulder"], true],
    ["a part of a full chord can still be removed", four, "west", true, ["south", "east", "north"], false],
    ["a conflicting direction is offered disabled", ["left_stick_up"], "left_stick_down", true, ["left_stick_up", "left_stick_down"], true],
    ["a whole stick never combines", ["south"], "left_stick", true, ["left_stick"], false],
    ["a button replaces a whole stick", ["right_stick"], "south", true, ["south"], false],
  ])("%s", (_, parts, name, combine, next, disabled) => {
    expect(pickInput(parts, name, combine)).toEqual(next);
    expect(inputPickDisabled(parts, name, combine)).toBe(disabled);
  });
});

describe("virtual-pad outputs of motion actions", () => {
  it("fall into the diagram's groups, each once", () => {
    const groups = padOutputGroups();
    const where = Object.fromEntries(groups.flatMap(({ group, outputs }) => outputs.map((o) => [o.key, group.id])));
    expect(groups.flatMap((g) => g.outputs)).toHaveLength(21);
    expect(groups.map((g) => g.group.id)).toEqual(["left_top", "left_stick", "dpad", "right_top", "face", "right_stick", "center"]);
    expect(where).toMatchObject({ left_stick_x: "left_stick", btn_ls: "left_stick", btn_lb: "left_top", left_trigger: "left_top", btn_guide: "center", btn_south: "face" });
  });
});
