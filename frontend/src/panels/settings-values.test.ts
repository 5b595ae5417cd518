import { describe, expect, it } from "vitest";
import {
  defaultCalibration,
  displayMode,
  mountingAngles,
  mountingMatrix,
  opacityChoices,
  overlaySettings,
  sizeChoices,
  withDisplayMode,
} from "./settings-values";

describe("overlay choices", () => {
  it.each([
    [300, [160, 240, 300, 320, 400, 480, 640]],
    [320, [160, 240, 320, 400, 480, 640]],
    [1000, [160, 240, 320, 400, 480, 640, 1000]],
    [Number.NaN, [160, 240, 320, 400, 480, 640]],
  ])("sizes with a stored %s", (stored, sizes) => {
    expect(sizeChoices(stored)).toEqual(sizes);
  });

  it.each([
    [55, [100, 80, 60, 55, 40, 20]],
    [100, [100, 80, 60, 40, 20]],
    [5, [100, 80, 60, 40, 20, 5]],
  ])("opacities with a stored %s", (stored, values) => {
    expect(opacityChoices(stored)).toEqual(values);
  });

  it("assumes the defaults without a record and a controller without content", () => {
    expect(overlaySettings(undefined)).toMatchObject({ content: "key_mouse", width: 320, opacity: 100, position: "bottom_left", follow_motion: true });
    expect(overlaySettings({ enabled: true, width: 400 }).content).toBe("controller");
  });

  it("maps the four display modes both ways", () => {
    const base = overlaySettings(undefined);
    for (const mode of ["off", "desktop", "obs", "both"] as const) expect(displayMode(withDisplayMode(base, mode))).toBe(mode);
    expect(withDisplayMode(base, "obs")).toMatchObject({ enabled: false, obs_enabled: true });
  });
});

describe("mounting", () => {
  it("stores yaw 90° as a quarter turn about z", () => {
    expect(mountingMatrix([0, 0, 90]).flat()).toEqual([0, -1, 0, 1, 0, 0, 0, 0, 1]);
  });

  it.each([
    [[0, 0, 0]],
    [[30, -20, 75]],
    [[-170, 45, -120]],
    [[12.5, 0, 180]],
  ])("reads the angles %j back from the matrix", (angles) => {
    const back = mountingAngles(mountingMatrix(angles as [number, number, number]));
    back.forEach((v, i) => expect(v).toBeCloseTo(angles[i]!, 9));
  });

  it("defaults to identity mounting and zero noise", () => {
    const c = defaultCalibration();
    expect(c.mounting).toEqual([[1, 0, 0], [0, 1, 0], [0, 0, 1]]);
    expect([c.gyro_noise_dps, c.accel_noise_g]).toEqual([0, 0]);
    expect(mountingAngles(c.mounting)).toEqual([0, 0, 0]);
  });
});
