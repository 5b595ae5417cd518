import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n/language";
import { installStorage } from "../test-support";
import { LAYOUT_KEY, readLayoutPreference, resolveLayout, storeLayoutPreference } from "./layout-preference";
import {
  badgeWidth,
  controlPick,
  controllerModel,
  extensionRow,
  groupInputs,
  inputCategory,
  inputLabel,
  inputOrder,
  layoutLabel,
  pressedControls,
} from "./vocabulary";

afterEach(() => setLanguage("zh-CN"));

describe("controller model", () => {
  it.each([
    ["DualSense by its ids, name without the word", { vendor: 0x054c, product: 0x0ce6, name: "Wireless Controller" }, "dualSense"],
    ["DualSense Edge by its ids", { vendor: 0x054c, product: 0x0df2, name: "" }, "dualSense"],
    ["DualSense by name only", { vendor: 1, product: 2, name: "My DUALSENSE pad" }, "dualSense"],
    ["DualShock 4 first revision", { vendor: 0x054c, product: 0x05c4, name: "" }, "dualShock4"],
    ["DualShock 4 second revision", { vendor: 0x054c, product: 0x09cc, name: "" }, "dualShock4"],
    ["DualShock 4 adapter", { vendor: 0x054c, product: 0x0ba0, name: "" }, "dualShock4"],
    ["DualShock 4 by name without space", { vendor: 0, product: 0, name: "Dualshock4 clone" }, "dualShock4"],
    ["DualShock 4 by name with spaces", { vendor: 0, product: 0, name: "DUALSHOCK  4" }, "dualShock4"],
    ["Sony of another product", { vendor: 0x054c, product: 0x0268, name: "PLAYSTATION(R)3 Controller" }, "xboxOne"],
    ["Switch Pro by ids", { vendor: 0x057e, product: 0x2009, name: "" }, "switchPro"],
    ["Switch Pro by name", { vendor: 0, product: 0, name: "Nintendo Switch Pro Controller" }, "switchPro"],
    ["'switchpro' needs white space", { vendor: 0, product: 0, name: "switchpro" }, "xboxOne"],
    ["Xbox 360 by ids", { vendor: 0x045e, product: 0x028e, name: "" }, "xbox360"],
    ["Xbox 360 wireless receiver", { vendor: 0x045e, product: 0x0719, name: "" }, "xbox360"],
    ["another vendor named Xbox 360", { vendor: 0x0e6f, product: 0x0113, name: "Afterglow Xbox 360 pad" }, "xbox360"],
    ["Xbox360 without a space", { vendor: 0, product: 0, name: "xbox360" }, "xbox360"],
    ["Xbox One", { vendor: 0x045e, product: 0x02ea, name: "Xbox Wireless Controller" }, "xboxOne"],
    ["the first rule wins", { vendor: 0x054c, product: 0x0ce6, name: "Xbox 360" }, "dualSense"],
  ])("%s", (_, device, model) => {
    expect(controllerModel(device)).toBe(model);
  });

  it("draws Xbox without a device", () => {
    expect(controllerModel(undefined)).toBe("xboxOne");
  });
});

describe("labels", () => {
  it.each([
    // name, split, Chinese, English
    ["left_trigger_soft", false, "L2 轻拉", "L2 soft pull"],
    ["right_trigger_full", false, "R2 全拉", "R2 full pull"],
    ["left_trigger", false, "L2", "L2"],
    ["back", false, "Share / Create", "Share / Create"],
    ["south", false, "×", "×"],
    ["guide", false, "PS", "PS"],
    ["left_shoulder", false, "L1", "L1"],
    ["left_stick_click", false, "L3", "L3"],
    ["dpad_up", false, "方向键 ↑", "D-pad ↑"],
    ["touchpad", true, "触摸板 1 按下", "Touchpad 1 press"],
    ["misc2", true, "触摸板 2 按下", "Touchpad 2 press"],
    ["misc2", false, "扩展键 2", "Extra button 2"],
    ["left_stick_x", false, "左摇杆水平", "Left stick horizontal"],
    ["imu_tilt_left", false, "向左倾斜", "Tilt left"],
    ["not_an_input", false, "not_an_input", "not_an_input"],
  ])("%s (split %s) in ps", (name, split, chinese, english) => {
    expect(layoutLabel(name, "ps", split)).toBe(chinese);
    setLanguage("en");
    expect(layoutLabel(name, "ps", split)).toBe(english);
  });

  it("keeps Xbox labels and replaces only a leading LT/RT word", () => {
    expect(layoutLabel("left_trigger_soft", "xbox")).toBe("LT 轻拉");
    expect(inputLabel("left_stick")).toBe("左摇杆");
    expect(layoutLabel("left_stick_outer_up", "ps")).toBe("左摇杆外圈 ↑");
  });
});

describe("categories and grouping", () => {
  it.each([
    ["imu_gyro_yaw", false, "motion"],
    ["touch_swipe_up", false, "touchpad"],
    ["touchpad", false, "touchpad"],
    ["misc2", true, "touchpad"],
    ["misc2", false, "buttons"],
    ["dpad_left", false, "dpad"],
    ["right_trigger_full", false, "triggers"],
    ["left_stick_outer_up", false, "sticks"],
    ["left_shoulder", false, "buttons"],
    ["mystery", false, "buttons"],
  ])("%s (split %s) is %s", (name, split, category) => {
    expect(inputCategory(name, split)).toBe(category);
  });

  it("groups in display order, orders by the canonical order and keeps unknown names last", () => {
    const groups = groupInputs(
      ["imu_tilt_left", "zzz", "right_trigger", "north", "dpad_down", "left_trigger", "aaa", "south", "dpad_up", "touch1", "misc2"],
      true,
    );
    expect(groups.map((g) => [g.id, g.label, g.names])).toEqual([
      ["buttons", "按键", ["south", "north", "zzz", "aaa"]],
      ["dpad", "十字键", ["dpad_up", "dpad_down"]],
      ["triggers", "扳机键", ["left_trigger", "right_trigger"]],
      ["motion", "陀螺仪", ["imu_tilt_left"]],
      ["touchpad", "触摸板", ["misc2", "touch1"]],
    ]);
  });

  it("has no duplicates in the canonical order and starts with the pad buttons", () => {
    expect(new Set(inputOrder).size).toBe(inputOrder.length);
    expect(inputOrder.slice(0, 3)).toEqual(["south", "east", "west"]);
    expect(inputOrder.indexOf("left_trigger")).toBe(26);
  });
});

describe("drawing choices", () => {
  it.each([
    [0.2, false],
    [0.21, true],
  ])("a trigger at %s pressed: %s", (value, pressed) => {
    const set = pressedControls({ buttons: [], axes: [0, 0, 0, 0, value, value] });
    expect(set.has("left_trigger")).toBe(pressed);
    expect(set.has("right_trigger")).toBe(pressed);
  });

  it("reads pressed buttons by the pad button order", () => {
    const buttons = new Array<boolean>(26).fill(false);
    buttons[0] = true;
    buttons[20] = true;
    expect([...pressedControls({ buttons, axes: [] })]).toEqual(["south", "touchpad"]);
    expect(pressedControls(null).size).toBe(0);
  });

  it.each([
    [1, 49],
    [9, 49],
    [10, 62],
    [100, 83],
    [1000, 104],
  ])("a badge for %s is %s wide", (count, width) => {
    expect(badgeWidth(count)).toBe(width);
  });

  it("lets every control be picked with showAllControls, only bound ones without", () => {
    const counts = { south: 2 };
    expect(controlPick("east", { bindingCounts: counts, canPick: true, showAllControls: true })).toEqual({
      bound: false,
      selected: false,
      pickable: true,
    });
    expect(controlPick("east", { bindingCounts: counts, canPick: true, showAllControls: false }).pickable).toBe(false);
    expect(controlPick("south", { bindingCounts: counts, canPick: true, showAllControls: false }).pickable).toBe(true);
    expect(controlPick("south", { bindingCounts: counts, canPick: false, showAllControls: true }).pickable).toBe(false);
  });

  it("shows extension buttons reported, pressed, bound or selected, and none with showAllControls", () => {
    const base = { reported: ["misc1"], pressed: new Set(["left_paddle2"]), bindingCounts: { misc3: 1 }, selectedControl: "right_paddle1" };
    expect(extensionRow({ ...base, showAllControls: false })).toEqual(["left_paddle2", "right_paddle1", "misc1", "misc3"]);
    expect(extensionRow({ ...base, showAllControls: true })).toEqual([]);
  });
});

describe("layout preference", () => {
  it("reads only known values and resolves auto by the device", () => {
    const storage = installStorage();
    expect(readLayoutPreference()).toBe("auto");
    storage.setItem(LAYOUT_KEY, "nintendo");
    expect(readLayoutPreference()).toBe("auto");
    storeLayoutPreference("ps");
    expect(readLayoutPreference()).toBe("ps");
    const ds4 = { id: "1", name: "", vendor: 0x054c, product: 0x09cc, path: "", origin: "physical", gyro: true, gamepad: true, touchpads: 1 };
    const pro = { ...ds4, vendor: 0x057e, product: 0x2009 };
    expect(resolveLayout("auto", ds4)).toBe("ps");
    expect(resolveLayout("auto", pro)).toBe("xbox");
    expect(resolveLayout("xbox", ds4)).toBe("xbox");
    storage.failing = true;
    expect(readLayoutPreference()).toBe("auto");
    storeLayoutPreference("xbox");
    storage.failing = false;
    expect(readLayoutPreference()).toBe("ps");
  });
});
