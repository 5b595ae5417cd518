import { afterEach, describe, expect, it, vi } from "vitest";
import type { Profile } from "../bridge/types";
import { applyFill, FillLease, type LeasePhase, makeScope, newProgress, recordValue, removeAdded, rowsOf, filledCount, STALE_SCOPE } from "./fill";

const profile = (extra: Partial<Profile> = {}): Profile => ({
  name: "射击",
  actions: [
    { name: "开火", input: "right_trigger", output: "mouse:left", repeat_ms: 50 },
    { name: "滚动", input: "dpad_up", output: "wheel:up", repeat_ms: 80 },
    { name: "跳跃", input: "south", output: "key:SPACE", repeat_ms: 30 },
  ],
  ...extra,
});

describe("fill scope and progress", () => {
  it("counts maxActions against 128 over the base and all layers", () => {
    const layer = { id: "L", name: "瞄准", actions: Array.from({ length: 60 }, () => ({ input: "south", output: "key:A" })) };
    const p = profile({ layers: [layer], actions: Array.from({ length: 68 }, () => ({ input: "north", output: "key:B" })) });
    expect(makeScope("id", p, "").maxActions).toBe(68);
    expect(makeScope("id", profile(), "").maxActions).toBe(128);
    const scope = makeScope("id", p, "L");
    expect(scope.layerName).toBe("瞄准");
    expect(scope.maxActions).toBe(scope.actions.length);
  });

  it("moves on in continuous mode and stops after the last row", () => {
    const scope = makeScope("id", profile(), "");
    let progress = newProgress(scope);
    for (const [value, stop] of [["key:A", false], ["key:B", false], ["key:C", true]] as const) {
      const step = recordValue(scope, progress, value, "continuous");
      expect(step.stop).toBe(stop);
      progress = step.progress;
    }
    expect(progress).toEqual({ cursor: 2, values: ["key:A", "key:B", "key:C"], added: [] });
    expect(recordValue(scope, { ...progress, cursor: 0 }, "key:Z", "single")).toEqual({
      progress: { cursor: 0, values: ["key:Z", "key:B", "key:C"], added: [] }, stop: true,
    });
  });

  it("appends a new row and clamps the cursor when it is removed", () => {
    const scope = makeScope("id", profile(), "");
    const step = recordValue(scope, newProgress(scope), "key:Q", "new");
    expect(step.stop).toBe(true);
    expect(step.progress.cursor).toBe(3);
    expect(rowsOf(scope, step.progress)[3]).toEqual({ name: "新动作 · Q", input: "", output: "key:Q", threshold: 0.5 });
    expect(filledCount(step.progress)).toBe(1);
    expect(removeAdded(scope, step.progress, 0).cursor).toBe(2);
  });
});

describe("applying a fill", () => {
  it("writes values, keeps repeat_ms only for wheel values and appends added rows", () => {
    const draft = { id: "id", profile: profile() };
    const scope = makeScope("id", draft.profile, "");
    const progress = { cursor: 0, values: ["key:F", "wheel:down", "key:SPACE"], added: [{ name: "  ", output: "key:R" }] };
    const { profile: out, needsInput } = applyFill(draft, "", scope, progress);
    expect(out.actions.map((a) => [a.output, a.repeat_ms])).toEqual([
      ["key:F", null], ["wheel:down", 80], ["key:SPACE", 30], ["key:R", undefined],
    ]);
    expect(out.actions[3]).toMatchObject({ name: "新动作 · R", input: "" });
    expect(needsInput).toBe(true);
  });

  it.each([
    ["another profile", { id: "other", profile: profile() }, ""],
    ["another layer", { id: "id", profile: profile({ layers: [{ id: "L", actions: [] }] }) }, "L"],
    ["an edited action", { id: "id", profile: { ...profile(), actions: profile().actions.slice(1) } }, ""],
  ])("refuses a stale scope: %s", (_, draft, layer) => {
    const scope = makeScope("id", profile(), "");
    expect(() => applyFill(draft, layer, scope, newProgress(scope))).toThrow(STALE_SCOPE);
  });
});

describe("fill recording lease", () => {
  afterEach(() => vi.useRealTimers());

  function host(foreground = true) {
    const calls: string[] = [];
    const resolvers: (() => void)[] = [];
    const phases: LeasePhase[] = [];
    const errors: string[] = [];
    let fg = foreground;
    const lease = new FillLease({
      call: (id, action) => {
        calls.push(`${action} ${id}`);
        return new Promise<void>((resolve) => resolvers.push(resolve));
      },
      foreground: () => fg,
      error: (t) => errors.push(t),
      changed: (p) => phases.push(p),
      newId: () => "L1",
    });
    const settle = async () => {
      await vi.waitFor(() => expect(resolvers.length).toBeGreaterThan(0));
      resolvers.shift()!();
    };
    return { lease, calls, phases, errors, settle, setForeground: (v: boolean) => (fg = v) };
  }

  it("stops at once when the window is not in front once the start returns", async () => {
    const h = host(false);
    const started = h.lease.start();
    await h.settle();
    await h.settle();
    await started;
    expect(h.calls).toEqual(["start L1", "stop L1"]);
    expect(h.phases).toEqual(["starting", "stopping", "idle"]);
  });

  it("renews every second without overlapping, and stop waits for the pending call", async () => {
    vi.useFakeTimers();
    const h = host();
    const started = h.lease.start();
    await h.settle();
    await started;
    expect(h.lease.phase).toBe("recording");
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.calls).toEqual(["start L1", "renew L1"]);
    const stopped = h.lease.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual(["start L1", "renew L1"]);
    await h.settle();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toEqual(["start L1", "renew L1", "stop L1"]);
    await h.settle();
    await stopped;
    expect(h.lease.phase).toBe("idle");
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.calls).toHaveLength(3);
  });

  it("reports a failed start and stops", async () => {
    const errors: string[] = [];
    const calls: string[] = [];
    const lease = new FillLease({
      call: (_, action) => (calls.push(action), action === "start" ? Promise.reject(new Error("引擎未就绪")) : Promise.resolve()),
      foreground: () => true,
      error: (t) => errors.push(t),
      changed: () => undefined,
    });
    await lease.start();
    expect(errors).toEqual(["引擎未就绪"]);
    expect(calls).toEqual(["start", "stop"]);
    expect(lease.phase).toBe("idle");
  });
});
