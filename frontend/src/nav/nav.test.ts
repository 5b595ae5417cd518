import { describe, expect, it } from "vitest";
import { device, status } from "../../e2e/fake/fixtures";
import type { EngineStatus, NavigationCommand } from "../bridge/types";
import { adjustedValue, backEffect, bestCandidate, type Box, type Direction, nextZone } from "./geometry";
import { NavigationLoop, scrollAxis } from "./loop";

const box = (x: number, y: number, width = 20, height = 20): Box => ({ x, y, width, height });

describe("directional scoring", () => {
  const from = box(100, 100);
  it.each<[string, Box[], Direction, number]>([
    ["straight right beats a nearer diagonal", [box(150, 100), box(130, 140)], "right", 0],
    ["cross distance weighs 2.5 times", [box(200, 100), box(130, 125)], "right", 1],
    ["nothing within 4 pixels counts", [box(103, 200)], "right", -1],
    ["left looks at negative offsets only", [box(150, 100), box(40, 110)], "left", 1],
    ["up", [box(100, 160), box(100, 40), box(100, 70)], "up", 2],
    ["down with two equal scores keeps the first", [box(90, 150), box(110, 150)], "down", 0],
    ["no candidates", [], "down", -1],
  ])("%s", (_, candidates, direction, expected) => {
    expect(bestCandidate(from, candidates, direction)).toBe(expected);
  });
});

describe("zone cycle and adjusting", () => {
  const zones = ["toolbar", "content", "footer"];
  it.each<[string | undefined, 1 | -1, string | undefined]>([
    ["toolbar", 1, "content"],
    ["footer", 1, "toolbar"],
    ["toolbar", -1, "footer"],
    [undefined, 1, "content"],
    [undefined, -1, "footer"],
    ["unknown", 1, "content"],
  ])("from %s by %i", (current, delta, expected) => {
    expect(nextZone(zones, current, delta)).toBe(expected);
  });

  it("has no zone to go to without zones", () => {
    expect(nextZone([], undefined, 1)).toBeUndefined();
  });

  it.each<[number, Direction, number | undefined, number | undefined, number | undefined, number]>([
    [0.5, "up", 0.1, 0, 10, 1.5],
    [0.5, "right", 0.1, 0, 10, 0.6],
    [0.5, "down", 0.1, 0, 10, 0],
    [9.95, "up", 0.1, 0, 10, 10],
    [3, "left", undefined, undefined, undefined, 2],
    [3, "up", 0, undefined, undefined, 13],
    [0.3, "right", 0.1, undefined, undefined, 0.4],
  ])("%f %s step %s in [%s, %s] gives %f", (value, command, step, min, max, expected) => {
    expect(adjustedValue(value, command, step, min, max)).toBe(expected);
  });

  it.each([
    [{ adjusting: true, inDialog: true, openSections: 2, onWorkbench: false }, "restoreValue"],
    [{ adjusting: false, inDialog: true, openSections: 2, onWorkbench: false }, "cancelDialog"],
    [{ adjusting: false, inDialog: false, openSections: 2, onWorkbench: false }, "closeSections"],
    [{ adjusting: false, inDialog: false, openSections: 0, onWorkbench: false }, "activateHome"],
    [{ adjusting: false, inDialog: false, openSections: 0, onWorkbench: true }, "focusHome"],
  ])("back in %j: %s", (context, effect) => {
    expect(backEffect(context)).toBe(effect);
  });
});

describe("command loop", () => {
  const pad = device({ path: "hid#nav" });
  const nav = (serial: number, events: [number, NavigationCommand][], held: NavigationCommand[] = []): EngineStatus =>
    status({
      ui_navigation: true,
      device: pad,
      navigation_serial: serial,
      navigation_events: events.map(([s, command]) => ({ serial: s, command })),
      navigation_held: held,
    });

  /** Runs frames every 16 ms from `from` to `to` and lists when each command fired. */
  function frames(loop: NavigationLoop, from: number, to: number, held: NavigationCommand[]) {
    const fired: [number, NavigationCommand][] = [];
    for (let t = from; t <= to; t += 16) {
      const { command } = loop.frame(t, held, 0);
      if (command) fired.push([t, command]);
    }
    return fired;
  }

  it("moves once, again after 360 ms, then every 110 ms until released", () => {
    const loop = new NavigationLoop();
    loop.reset(0, "hid#nav");
    loop.ingest(nav(1, [[1, "down"]], ["down"]), true, false);
    const held = frames(loop, 0, 720, ["down"]).map(([t]) => t);
    expect(held).toEqual([0, 368, 480, 592, 704]);
    expect(frames(loop, 736, 1200, [])).toEqual([]);
  });

  it("executes one queued command a frame and keeps the last 16", () => {
    const loop = new NavigationLoop();
    loop.reset(0, "hid#nav");
    const events: [number, NavigationCommand][] = Array.from({ length: 20 }, (_, i) => [i + 1, i % 2 ? "confirm" : "edit"]);
    loop.ingest(nav(20, events), true, false);
    const fired = frames(loop, 0, 16 * 30, []);
    expect(fired).toHaveLength(16);
    expect(fired[1]![0] - fired[0]![0]).toBe(16);
  });

  it("drops queued commands and the repeat after a stall of more than 250 ms", () => {
    const loop = new NavigationLoop();
    loop.reset(0, "hid#nav");
    loop.ingest(nav(2, [[1, "right"], [2, "confirm"]], ["right"]), true, false);
    expect(loop.frame(0, ["right"], 0).command).toBe("right");
    expect(loop.frame(251, ["right"], 0).command).toBeUndefined();
    expect(loop.busy(0)).toBe(false);
    // Events already consumed are not replayed.
    loop.ingest(nav(2, [[1, "right"], [2, "confirm"]]), true, false);
    expect(loop.busy(0)).toBe(false);
  });

  it.each<[string, boolean, boolean, number, string]>([
    ["disabled", false, false, 3, "hid#nav"],
    ["blocked", true, true, 3, "hid#nav"],
    ["an older serial", true, false, 0, "hid#nav"],
    ["another controller", true, false, 3, "hid#other"],
  ])("takes nothing in when %s", (_, enabled, blocked, serial, path) => {
    const loop = new NavigationLoop();
    loop.reset(1, "hid#nav");
    const s = nav(serial, [[serial, "confirm"]]);
    s.device = device({ path });
    loop.ingest(s, enabled, blocked);
    expect(loop.busy(0)).toBe(false);
  });

  it("scrolls 750 pixels a second at full deflection and not below 0.35", () => {
    const loop = new NavigationLoop();
    const full = scrollAxis(status({ axes: [0, 0, 0, 1, 0, 0] }), false);
    const light = scrollAxis(status({ axes: [0, 0, 0, 0.3, 0, 0] }), false);
    expect(light).toBe(0);
    expect(scrollAxis(status({ axes: [0, 0, 0, -1, 0, 0] }), true)).toBe(0);
    let total = 0;
    for (let t = 0; t <= 1000; t += 20) total += loop.frame(t, [], full).scroll;
    expect(total).toBeCloseTo(750, 5);
  });
});
