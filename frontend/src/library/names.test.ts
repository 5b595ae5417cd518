import { describe, expect, it } from "vitest";
import { destinationArgs, duplicateName, exportFileName, NEW_GAME, shareCodeKind, uniqueGameName } from "./names";

describe("library names", () => {
  const games = (...names: string[]) => names.map((name) => ({ name }));

  it.each([
    ["a free name", "Halo", games("Apex"), "Halo"],
    ["a taken name", "Apex", games(" apex "), "Apex (2)"],
    ["two taken names", "Apex", games("Apex", "apex (2)"), "Apex (3)"],
    ["a long taken name", "长".repeat(100), games("长".repeat(100)), `${"长".repeat(96)} (2)`],
    ["a long free name", "长".repeat(120), [], "长".repeat(100)],
  ])("proposes a unique game name for %s", (_, wanted, taken, expected) => {
    expect(uniqueGameName(wanted, taken)).toBe(expected);
  });

  it("proposes export names without the characters Windows refuses", () => {
    expect(exportFileName("a/b:c")).toBe("a-b-c.toml");
    expect(exportFileName('<>:"/\\|?*')).toBe("---------.toml");
  });

  it("names a copy within 100 characters", () => {
    expect(duplicateName("射击")).toBe("射击 · 副本");
    expect(Array.from(duplicateName("长".repeat(100)))).toHaveLength(92);
  });

  it("maps the destination to gameId and newGameName", () => {
    expect(destinationArgs("", "x")).toEqual({ gameId: null, newGameName: null });
    expect(destinationArgs("g1", "x")).toEqual({ gameId: "g1", newGameName: null });
    expect(destinationArgs(NEW_GAME, "  Halo ")).toEqual({ gameId: null, newGameName: "Halo" });
  });

  it.each([
    ["PV1.abc", "profile"],
    ["PVG1.abc", "game"],
    ["pv-00abcdef", "community"],
    ["PV-00ABCDEF ", "community"],
    ["PV-00ABCDE", undefined],
    ["pv1.abc", undefined],
  ])("tells the kind of %s", (code, kind) => {
    expect(shareCodeKind(code)).toBe(kind);
  });
});
