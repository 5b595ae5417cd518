import { describe, expect, it } from "vitest";
import { device, status } from "../../e2e/fake/fixtures";
import type { EngineStatus, KeyMouseEvent, OutputPreview, OverlayState } from "../bridge/types";
import { capLimit, heldKeys, keyEcho, keyMousePreview, trailWindow, wheelSums } from "./keymouse";
import { OverlayFeed } from "./poller";

const key = (name: string, down: boolean, age_ms: number): KeyMouseEvent => ({ kind: "button", name: `key:${name}`, down, age_ms });
const preview = (recent: KeyMouseEvent[], held: string[] = []): OutputPreview => ({ key_mouse: { held, recent } });

describe("key echo", () => {
  it.each<[string, KeyMouseEvent[], string[], number, string[]]>([
    ["a chord released together", [key("CTRL", true, 400), key("C", true, 380), key("C", false, 100), key("CTRL", false, 95)], [], 0, ["key:CTRL", "key:C"]],
    ["releases 120 ms apart", [key("CTRL", true, 400), key("C", true, 380), key("C", false, 220), key("CTRL", false, 100)], [], 0, ["key:CTRL"]],
    ["releases 90 ms apart", [key("C", false, 190), key("CTRL", false, 100)], [], 0, ["key:CTRL", "key:C"]],
    ["a held modifier", [key("SHIFT", true, 500), key("A", true, 300), key("A", false, 100)], ["key:SHIFT"], 0, ["key:A"]],
    ["a key pressed again", [key("A", false, 200), key("B", false, 190), key("A", true, 50)], ["key:A"], 0, ["key:B"]],
    ["a press before the release ends the walk", [key("X", false, 300), key("Y", true, 250), key("Z", false, 100)], [], 0, ["key:Z"]],
    ["an echo older than 0.7 s with the panel's age", [key("A", false, 650)], [], 60, []],
    ["only presses", [key("A", true, 100)], ["key:A"], 0, []],
    ["mouse buttons do not echo", [{ kind: "button", name: "mouse:left", down: false, age_ms: 50 }], [], 0, []],
  ])("%s", (_, recent, held, age, echo) => {
    expect(keyEcho(preview(recent, held), age)).toEqual(echo);
  });

  it("sorts held keys with modifiers first in catalogue order, then by text", () => {
    expect(heldKeys(preview([], ["key:Z", "mouse:left", "key:ALT", "key:A", "key:CTRL"]))).toEqual(["key:CTRL", "key:ALT", "key:A", "key:Z"]);
  });
});

describe("panel rules", () => {
  it.each([
    [239, 3],
    [240, 5],
    [399, 5],
    [400, 8],
  ])("a width of %s px shows at most %s caps", (width, limit) => {
    expect(capLimit(width)).toBe(limit);
  });

  it("sums wheel steps by direction", () => {
    const wheel = (dx: number, dy: number): KeyMouseEvent => ({ kind: "wheel", delta: [dx, dy], age_ms: 10 });
    expect(wheelSums([wheel(0, 1), wheel(0, 2), wheel(0, -1), wheel(-3, 0), wheel(2, 0), key("A", true, 1)])).toEqual({
      up: 3,
      down: 1,
      left: 3,
      right: 2,
    });
    expect(wheelSums([])).toEqual({ up: 0, down: 0, left: 0, right: 0 });
  });

  it("keeps the trail from one sample before the last 300 ms", () => {
    const samples = [400, 320, 290, 100, 0].map((age_ms, i) => ({ sequence: i, time_ms: i * 8, position: [i, 0] as [number, number], age_ms }));
    expect(trailWindow(samples, 0).map((s) => s.age_ms)).toEqual([320, 290, 100, 0]);
    expect(trailWindow(samples, 250).map((s) => s.age_ms)).toEqual([100, 0]);
    expect(trailWindow(samples, 400)).toEqual([]);
  });

  it("previews only while emitting outside captures and interface mode", () => {
    const p = preview([]);
    expect(keyMousePreview(status({ emitting: true, output_preview: p }))).toBe(p);
    expect(keyMousePreview(status({ emitting: false, output_preview: p }))).toBeUndefined();
    expect(keyMousePreview(status({ emitting: true, binding_capture: true, output_preview: p }))).toBeUndefined();
    expect(keyMousePreview(status({ emitting: true, ui_navigation: true, output_preview: p }))).toBeUndefined();
  });
});

describe("overlay poll and events", () => {
  const liveStatus = (message: string): EngineStatus => status({ state: "running", device: device(), message });
  function setup() {
    let clock = 1000;
    const pending: { resolve(state: OverlayState): void; reject(error: unknown): void }[] = [];
    const calls: string[] = [];
    const languages: string[] = [];
    const feed = new OverlayFeed({
      state: () => {
        calls.push("state");
        return new Promise((resolve, reject) => pending.push({ resolve, reject }));
      },
      ready: async () => void calls.push("ready"),
      setLanguage: (language) => languages.push(language),
      now: () => clock,
    });
    const overlay = (enabled: boolean, message = "polled"): OverlayState => ({
      settings: { enabled },
      language: "en",
      status: liveStatus(message),
      status_age_ms: 100,
      device: device(),
      restart_count: 0,
    });
    return { feed, pending, calls, languages, overlay, advance: (ms: number) => (clock += ms), now: () => clock };
  }

  it("lets an event that arrives after a poll began win", async () => {
    const t = setup();
    const tick = t.feed.tick();
    t.feed.event(liveStatus("event"));
    t.pending.shift()!.resolve(t.overlay(true));
    await tick;
    expect(t.feed.current.live?.status?.message).toBe("event");
    expect(t.languages).toEqual(["en"]);
  });

  it("takes the polled status, dated by its age, when no event arrived", async () => {
    const t = setup();
    const tick = t.feed.tick();
    t.pending.shift()!.resolve(t.overlay(true));
    await tick;
    expect(t.feed.current.live).toEqual({ status: expect.objectContaining({ message: "polled" }), received: t.now() - 100 });
  });

  it("sends ready once, after a successful poll with the overlay on", async () => {
    const t = setup();
    for (const enabled of [false, true, true]) {
      const tick = t.feed.tick();
      t.pending.shift()!.resolve(t.overlay(enabled));
      await tick;
    }
    expect(t.calls).toEqual(["state", "state", "ready", "state"]);
  });

  it("goes offline after a failure and keeps ready unsent until a later success", async () => {
    const t = setup();
    let tick = t.feed.tick();
    t.pending.shift()!.reject("请在 Pivora 查看悬浮手柄");
    await tick;
    expect(t.feed.current.offline).toBe(true);
    expect(t.feed.current.live).toBeUndefined();
    expect(t.feed.sentReady).toBe(false);
    tick = t.feed.tick();
    t.pending.shift()!.resolve(t.overlay(true));
    await tick;
    expect(t.feed.current.offline).toBe(false);
    expect(t.feed.sentReady).toBe(true);
  });

  it("does not go offline when an event arrived during the failed poll, and never overlaps polls", async () => {
    const t = setup();
    const first = t.feed.tick();
    await t.feed.tick();
    expect(t.calls).toEqual(["state"]);
    t.feed.event(liveStatus("event"));
    t.pending.shift()!.reject("gone");
    await first;
    expect(t.feed.current.offline).toBe(false);
    expect(t.feed.current.live?.status?.message).toBe("event");
  });

  it("drops live data older than 600 ms at the next tick, and an idle event is not live", async () => {
    const t = setup();
    t.feed.event(liveStatus("event"));
    t.advance(601);
    const tick = t.feed.tick();
    expect(t.feed.current.live).toBeUndefined();
    t.pending.shift()!.reject("x");
    await tick;
    t.feed.event(status({ state: "idle", device: device() }));
    expect(t.feed.current.live).toEqual({ status: undefined, received: t.now() });
  });
});
