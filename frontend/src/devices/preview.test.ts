import { describe, expect, it } from "vitest";
import { snapshot, status } from "../../e2e/fake/fixtures";
import {
  clearRecord,
  currentStatus,
  deviceStatus,
  emptyRecord,
  gridLabel,
  type HistoryRecord,
  liveStatusLine,
  mergeRecord,
  type MouseSample,
  mouseClock,
  mouseRange,
  mouseSeries,
  nearestPoint,
  type PadSample,
  readout,
  stickSeries,
  stopLabel,
} from "./preview";

const mouse = (sequence: number, time_ms: number, x = 0, y = 0, age_ms = 0): MouseSample => ({
  sequence,
  time_ms,
  position: [x, y],
  age_ms,
});
const seqs = (record: HistoryRecord<MouseSample>) => record.points.map((p) => p.sequence);

describe("current status", () => {
  const polled = status({ state: "idle", message: "polled" });
  const live = status({ state: "observing", message: "event" });
  const snap = snapshot({ status: polled, restart_count: 2 });
  it.each([
    ["a fresh event of this engine run", { status: live, received: 1000, restartCount: 2 }, snap, 1399, "event"],
    ["an event 400 ms old", { status: live, received: 1000, restartCount: 2 }, snap, 1400, "polled"],
    ["an event from before a restart", { status: live, received: 1000, restartCount: 1 }, snap, 1100, "polled"],
    ["an engine that is not ready", { status: live, received: 1000, restartCount: 2 }, { ...snap, engine_ready: false }, 1100, "polled"],
    ["no event", undefined, snap, 1100, "polled"],
  ])("%s", (_, event, snapshotValue, now, message) => {
    expect(currentStatus(event, snapshotValue, now)?.message).toBe(message);
  });

  it("shows live input only for the chosen device and not while faulted or waiting", () => {
    const device = snapshot().devices[0]!;
    const of = (state: string, path = device.path) =>
      deviceStatus(status({ state: state as never, device: { ...device, path } }), device.path);
    expect(of("observing")).toBeDefined();
    expect(of("observing", "other")).toBeUndefined();
    expect(of("faulted")).toBeUndefined();
    expect(of("waiting")).toBeUndefined();
    expect(deviceStatus(status({ state: "observing", device }), "")).toBeUndefined();
  });

  it.each([
    [{ state: "preparing_output" }, "取消启动"],
    [{ state: "waiting" }, "取消等待"],
    [{ state: "running", emitting: true }, "停止映射"],
    [{ state: "observing", output_backend: "vigem" }, "停止映射"],
    [{ state: "observing" }, "停止观察"],
  ])("stop button for %o", (changes, label) => {
    expect(stopLabel(status(changes as never))).toBe(label);
  });

  it.each([
    [{ state: "capturing", message: "" }, "正在录入按键"],
    [{ state: "capture_release", message: "松开按键" }, "松开按键"],
    [{ state: "observing", ui_navigation: true }, "手柄操作界面"],
    [{ state: "calibrating" }, "正在校准…"],
    [{ state: "running", emitting: true }, "映射运行中"],
    [{ state: "idle" }, "手柄已连接 · 映射已停止"],
    [{ state: "preparing_output" }, "正在准备输出"],
    [{ state: "observing" }, "正在观察输入"],
  ])("status line for %o", (changes, line) => {
    expect(liveStatusLine(status(changes as never))).toBe(line);
  });
});

describe("history merge", () => {
  const start = (): HistoryRecord<MouseSample> => mergeRecord(emptyRecord(), [mouse(1, 0), mouse(2, 8), mouse(3, 16)]);

  it("appends overlapping samples by sequence", () => {
    expect(seqs(mergeRecord(start(), [mouse(3, 16), mouse(4, 24)]))).toEqual([1, 2, 3, 4]);
    expect(seqs(mergeRecord(start(), [mouse(4, 24)]))).toEqual([1, 2, 3, 4]);
  });

  it("drops the older history after a sequence gap", () => {
    expect(seqs(mergeRecord(start(), [mouse(9, 64), mouse(10, 72)]))).toEqual([9, 10]);
  });

  it("ignores old sequences, empty samples and samples before the first kept sequence", () => {
    const record = start();
    expect(mergeRecord(record, [mouse(1, 0), mouse(2, 8)])).toBe(record);
    expect(mergeRecord(record, [])).toBe(record);
    expect(mergeRecord(record, undefined)).toBe(record);
    const cleared = clearRecord(record);
    expect(cleared).toEqual({ points: [mouse(3, 16)], firstSequence: 4 });
    expect(mergeRecord(cleared, [mouse(2, 8), mouse(3, 16)])).toBe(cleared);
    expect(seqs(mergeRecord(cleared, [mouse(3, 16), mouse(4, 24)]))).toEqual([3, 4]);
    expect(clearRecord(emptyRecord())).toEqual({ points: [], firstSequence: 0 });
  });

  it("keeps 3 s from one point before, then at most 385 points", () => {
    const spread = Array.from({ length: 10 }, (_, i) => mouse(i + 1, i * 1000));
    expect(seqs(mergeRecord(emptyRecord(), spread))).toEqual([6, 7, 8, 9, 10]);
    const dense = Array.from({ length: 500 }, (_, i) => mouse(i + 1, i));
    const merged = mergeRecord(emptyRecord(), dense);
    expect(merged.points).toHaveLength(385);
    expect(merged.points[0]!.sequence).toBe(116);
  });

  it("takes the mouse clock from the last sample's time and age", () => {
    expect(mouseClock([mouse(1, 100, 0, 0, 5), mouse(2, 108, 0, 0, 12)])).toBe(120);
    expect(mouseClock([])).toBe(0);
  });
});

describe("waveform series", () => {
  // Moves of +2/+1 counts every 8 ms; sequence 4 is missing, so its move is not counted.
  const points = [mouse(1, 0, 0, 0), mouse(2, 8, 2, 1), mouse(3, 16, 4, 2), mouse(5, 24, 10, 5), mouse(6, 32, 12, 6)];

  it("gives speed per bucket with a final copy at the end bucket", () => {
    expect(mouseSeries(points, 8, 40, 1000, "speed")).toEqual([
      { t: 0, x: 0, y: 0 },
      { t: 8, x: 250, y: 125 },
      { t: 16, x: 250, y: 125 },
      { t: 24, x: 0, y: 0 },
      { t: 32, x: 250, y: 125 },
      { t: 40, x: 250, y: 125 },
    ]);
  });

  it("gives cumulative sums at each bucket's end", () => {
    expect(mouseSeries(points, 8, 40, 1000, "cumulative")).toEqual([
      { t: 0, x: 0, y: 0 },
      { t: 8, x: 0, y: 0 },
      { t: 16, x: 2, y: 1 },
      { t: 24, x: 4, y: 2 },
      { t: 32, x: 4, y: 2 },
      { t: 40, x: 6, y: 3 },
    ]);
  });

  it("starts at the window's bucket and treats a missing length as 8 ms", () => {
    expect(mouseSeries(points, 0, 40, 20, "speed").map((p) => p.t)).toEqual([24, 32, 40]);
    expect(mouseSeries([mouse(1, 0)], 8, 40, 1000, "speed")).toEqual([]);
  });

  it("gives stick percentages from one sample before the window, clamped, with a copy at the end", () => {
    const pad = (sequence: number, time_ms: number, lx: number, ly: number): PadSample => ({
      sequence,
      time_ms,
      axes: [lx, ly, 0, 0],
    });
    const trace = [pad(1, 0, 0, 0), pad(2, 400, 32767, -32768), pad(3, 900, -16384, 0)];
    expect(stickSeries(trace, "left", 1000, 500)).toEqual([
      { t: 500, x: 100, y: -100 },
      { t: 900, x: -50, y: 0 },
      { t: 1000, x: -50, y: 0 },
    ]);
    expect(stickSeries(trace, "left", 3000, 500)).toEqual([
      { t: 2500, x: -50, y: 0 },
      { t: 3000, x: -50, y: 0 },
    ]);
    expect(stickSeries(trace, "right", 1000, 500)[0]).toEqual({ t: 500, x: 0, y: 0 });
  });

  it.each([
    [0.4, 1],
    [1, 1],
    [9.5, 10],
    [137, 200],
    [100, 100],
    [-2400, 3000],
  ])("rounds a peak of %s to the range %s", (peak, range) => {
    expect(mouseRange([{ t: 0, x: 0, y: peak }])).toBe(range);
  });

  it("labels grid values and finds the nearest point, the first of equal ones", () => {
    expect([1, 0.5, 0, -0.5, 250, 137.25, -0.04, -0].map(gridLabel)).toEqual(["1", "0.5", "0", "-0.5", "250", "137.3", "0", "0"]);
    const series = [0, 10, 20].map((t) => ({ t, x: 0, y: 0 }));
    expect(nearestPoint(series, 5)).toBe(0);
    expect(nearestPoint(series, 16)).toBe(2);
  });
});

describe("readouts", () => {
  it.each([
    [0.012, 2, " g", "0.01 g"],
    [-0.004, 2, " g", "0.00 g"],
    [-0, 1, "°", "0.0°"],
    [-0.04, 1, "°", "0.0°"],
    [-0.05, 1, "°", "-0.1°"],
    [-0.2, 0, "%", "0%"],
    [-12.345, 2, " °/s", "-12.35 °/s"],
    [Number.NaN, 2, " g", "—"],
    [undefined, 2, " g", "—"],
  ])("%s with %i decimals reads %s", (value, digits, unit, text) => {
    expect(readout(value, digits, unit)).toBe(text);
  });
});
