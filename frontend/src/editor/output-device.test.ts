import { describe, expect, it } from "vitest";
import type { Profile } from "../bridge/types";
import { changeOutputDevice, disabledOutputs, vigemServes } from "./output-device";

const profile = (output: string, layerOutput?: string): Profile => ({
  name: "p",
  virtual_gamepad: "none",
  gyro: { enabled: true, output },
  actions: [],
  layers: [{ id: "L", actions: [], settings: layerOutput ? { gyro: { output: layerOutput } } : {} }],
});

describe("output device", () => {
  it("switches pass-through to the matching sensor output in the base and every layer", () => {
    const next = changeOutputDevice(profile("ds4_imu", "ds4_imu"), "dualsense");
    expect(next.gyro?.output).toBe("dualsense_imu");
    expect(next.layers?.[0]?.settings).toEqual({ gyro: { output: "dualsense_imu" } });
    expect(next.gamepad_bindings).toEqual([]);
    const back = changeOutputDevice(profile("mouse", "dualsense_imu"), "dualshock_4");
    expect(back.gyro?.output).toBe("mouse");
    expect(back.layers?.[0]?.settings).toEqual({ gyro: { output: "ds4_imu" } });
  });

  it("keeps a stored binding list and adds none for keyboard and mouse", () => {
    const p = { ...profile("mouse"), gamepad_bindings: [{ input: "south", output: "east" }] };
    expect(changeOutputDevice(p, "xbox_360").gamepad_bindings).toEqual([{ input: "south", output: "east" }]);
    expect(changeOutputDevice(profile("mouse"), "none").gamepad_bindings).toBeUndefined();
  });

  it.each([
    ["no pass-through", profile("mouse"), true, []],
    ["pass-through in the base, ViGEm", profile("ds4_imu"), true, ["none", "xbox_360"]],
    ["pass-through in a layer, no ViGEm", profile("mouse", "dualsense_imu"), false, ["none", "xbox_360", "dualshock_4"]],
  ] as const)("disables choices with %s", (_, p, vigem, off) => {
    expect([...disabledOutputs(p, vigem)]).toEqual(off);
  });

  it.each([
    [{ output_backend: "legacy", gamepad_backend: "hid_maestro" }, true],
    [{ output_backend: "hid_maestro" }, true],
    [{ output_backend: "hid_maestro", gamepad_backend: "hid_maestro" }, false],
  ])("ViGEm serves gamepads under %j: %s", (settings, serves) => {
    expect(vigemServes(settings)).toBe(serves);
  });
});
