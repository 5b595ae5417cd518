import { describe, expect, it } from "vitest";
import fullProfile from "./testdata/full-profile.json";
import { settingEntries } from "./catalogue";
import { helpText } from "./help";
import { pickTarget } from "./locate";

function at(value: unknown, path: string): unknown {
  return path.split(".").reduce<unknown>((node, key) => (node !== null && typeof node === "object" ? (node as Record<string, unknown>)[key] : undefined), value);
}

describe("setting catalogue", () => {
  it("has 136 unique paths, each a field of a profile that sets every field", () => {
    expect(settingEntries).toHaveLength(136);
    expect(new Set(settingEntries.map((e) => e.path)).size).toBe(136);
    expect(new Set(settingEntries.map((e) => e.label)).size).toBe(136);
    expect(settingEntries.filter((e) => at(fullProfile, e.path) === undefined).map((e) => e.path)).toEqual([]);
  });

  it("has a help text for every label, the deadzone one as written", () => {
    expect(settingEntries.filter((e) => !helpText(e.label)).map((e) => e.label)).toEqual([]);
    expect(helpText("左摇杆输入死区")).toBe(
      "忽略中心附近的小幅输入。调大可减少漂移，但需要推得更远才有反应；拨动、摇杆鼠标和虚拟摇杆共用这项处理。",
    );
  });
});

describe("locating a setting", () => {
  const request = { path: "gyro.motion.flick.deadzone", section: "flick-main", tab: "sticks" as const };
  const field = (element: string, paths: string[], sections: string[]) => ({ element, paths, sections });
  const sections = [
    { element: "main", id: "flick-main" },
    { element: "other", id: "stick-input" },
  ];

  it.each([
    [
      "the exact field inside the section",
      [field("shared-in", ["x", request.path], ["flick-main"]), field("exact-out", [request.path], []), field("exact-in", [request.path], ["flick-main"])],
      "exact-in",
    ],
    ["a shared field inside the section", [field("exact-out", [request.path], []), field("shared-in", ["x", request.path], ["flick-main"])], "shared-in"],
    ["the exact field anywhere", [field("shared-out", ["x", request.path], []), field("exact-out", [request.path], ["stick-input"])], "exact-out"],
    ["any field with the path", [field("other", ["x"], ["flick-main"]), field("shared-out", ["x", request.path], [])], "shared-out"],
  ])("prefers %s", (_, fields, expected) => {
    expect(pickTarget(request, fields, sections)).toEqual({ element: expected, sectionOnly: false });
  });

  it("falls back to the section, then to the tab's main section", () => {
    expect(pickTarget(request, [], sections)).toEqual({ element: "main", sectionOnly: true });
    expect(pickTarget({ ...request, section: "gone" }, [], sections.slice(0, 1))).toEqual({ element: "main", sectionOnly: true });
    expect(pickTarget({ ...request, section: "gone" }, [], [])).toBeUndefined();
  });
});
