// The devices page's computations: which status is current, the kept output history and its
// merge, the waveform series and their range. The page only draws these.
import type { EngineSnapshot, EngineStatus } from "../bridge/types";

export const HISTORY_MS = 3000;
export const MAX_POINTS = 385;
export const FRESH_MS = 400;

export interface StatusEvent {
  status: EngineStatus;
  received: number;
  restartCount: number | undefined;
}

/** The event's status while it is fresh and from the engine run the snapshot reports. */
export function currentStatus(event: StatusEvent | undefined, snapshot: EngineSnapshot | undefined, now: number): EngineStatus | undefined {
  if (
    event &&
    snapshot?.engine_ready === true &&
    event.restartCount === snapshot.restart_count &&
    now - event.received < FRESH_MS
  ) {
    return event.status;
  }
  return snapshot?.status;
}

/** The status when it is live input of the chosen device. */
export function deviceStatus(status: EngineStatus | undefined, devicePath: string): EngineStatus | undefined {
  if (!status || devicePath === "" || status.device?.path !== devicePath) return undefined;
  if (status.state === "faulted" || status.state === "waiting") return undefined;
  return status;
}

export interface Sample {
  sequence: number;
  time_ms: number;
}

export interface MouseSample extends Sample {
  position: [number, number];
  age_ms?: number;
}

export interface PadSample extends Sample {
  axes: [number, number, number, number];
}

export interface HistoryRecord<T extends Sample> {
  points: T[];
  firstSequence: number;
}

export const emptyRecord = <T extends Sample>(): HistoryRecord<T> => ({ points: [], firstSequence: 0 });

/** Adds new samples to a record by sequence number; a gap drops the older history. */
export function mergeRecord<T extends Sample>(record: HistoryRecord<T>, samples: readonly T[] | undefined): HistoryRecord<T> {
  const last = samples?.[samples.length - 1];
  if (!samples || !last) return record;
  const previous = record.points[record.points.length - 1];
  if (last.sequence < record.firstSequence || (previous && last.sequence < previous.sequence)) return record;
  const kept = samples.filter((s) => s.sequence >= record.firstSequence);
  const first = kept[0];
  if (!first) return record;
  let points: T[];
  if (previous && first.sequence <= previous.sequence + 1) {
    points = [...record.points.filter((p) => p.sequence < first.sequence), ...kept];
  } else {
    points = [...kept];
  }
  const since = last.time_ms - HISTORY_MS;
  const recent = points.findIndex((p) => p.time_ms >= since);
  if (recent > 0) points = points.slice(recent - 1);
  if (points.length > MAX_POINTS) points = points.slice(points.length - MAX_POINTS);
  return { points, firstSequence: record.firstSequence };
}

/** "清空记录": each record restarts from its last sample. */
export function clearRecord<T extends Sample>(record: HistoryRecord<T>): HistoryRecord<T> {
  const last = record.points[record.points.length - 1];
  return last ? { points: [last], firstSequence: last.sequence + 1 } : emptyRecord();
}

export function mouseClock(points: readonly MouseSample[]): number {
  const last = points[points.length - 1];
  return last ? last.time_ms + (last.age_ms ?? 0) : 0;
}

export interface SeriesPoint {
  t: number;
  x: number;
  y: number;
}

export type MouseMode = "speed" | "cumulative";

/** The mouse's waveform in buckets of `bucketMs`, for the window ending at `end`. */
export function mouseSeries(
  points: readonly MouseSample[],
  bucketMs: number,
  end: number,
  windowMs: number,
  mode: MouseMode,
): SeriesPoint[] {
  const L = bucketMs > 0 ? bucketMs : 8;
  if (points.length < 2) return [];
  const buckets = new Map<number, [number, number]>();
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1]!;
    const b = points[i]!;
    if (b.sequence !== a.sequence + 1) continue;
    buckets.set(Math.floor(b.time_ms / L) * L, [b.position[0] - a.position[0], b.position[1] - a.position[1]]);
  }
  const from = Math.max(Math.ceil((end - windowMs) / L) * L, points[0]!.time_ms);
  const until = Math.floor(end / L) * L;
  const out: SeriesPoint[] = [];
  if (mode === "speed") {
    for (let t = from; t < until; t += L) {
      const [dx, dy] = buckets.get(t) ?? [0, 0];
      out.push({ t, x: (dx * 1000) / L, y: (dy * 1000) / L });
    }
    const lastPoint = out[out.length - 1];
    if (lastPoint) out.push({ ...lastPoint, t: until });
    return out;
  }
  let sx = 0;
  let sy = 0;
  out.push({ t: from, x: 0, y: 0 });
  for (let t = from; t < until; t += L) {
    const [dx, dy] = buckets.get(t) ?? [0, 0];
    sx += dx;
    sy += dy;
    out.push({ t: t + L, x: sx, y: sy });
  }
  return out;
}

/** A signed 16-bit stick value as a percentage. */
export function stickPercent(value: number): number {
  return value < 0 ? (value * 100) / 32768 : (value * 100) / 32767;
}

export function stickSeries(points: readonly PadSample[], side: "left" | "right", end: number, windowMs: number): SeriesPoint[] {
  if (points.length === 0) return [];
  const start = end - windowMs;
  const [ix, iy] = side === "left" ? [0, 1] : [2, 3];
  const firstIn = points.findIndex((p) => p.time_ms >= start);
  const from = firstIn < 0 ? points.length - 1 : Math.max(0, firstIn - 1);
  const out = points.slice(from).map((p) => ({
    t: Math.max(start, p.time_ms),
    x: stickPercent(p.axes[ix] ?? 0),
    y: stickPercent(p.axes[iy] ?? 0),
  }));
  const last = out[out.length - 1]!;
  if (last.t < end) out.push({ ...last, t: end });
  return out;
}

/** The mouse range: the largest magnitude (at least 1) rounded up to one significant digit. */
export function mouseRange(series: readonly SeriesPoint[]): number {
  const peak = Math.max(1, ...series.flatMap((p) => [Math.abs(p.x), Math.abs(p.y)]).filter(Number.isFinite));
  const magnitude = 10 ** Math.floor(Math.log10(peak));
  return Math.ceil(peak / magnitude - 1e-9) * magnitude;
}

/** The index of the point nearest in time to `t` (the first of equal ones). */
export function nearestPoint(series: readonly SeriesPoint[], t: number): number {
  let best = -1;
  let distance = Number.POSITIVE_INFINITY;
  series.forEach((p, i) => {
    const d = Math.abs(p.t - t);
    if (d < distance) {
      best = i;
      distance = d;
    }
  });
  return best;
}

/** `value` with `digits` decimals; a value that rounds to zero has no sign ("0.00", not "-0.00"). */
function fixed(value: number, digits: number): string {
  const text = value.toFixed(digits);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

/** A grid label in one-decimal form with trailing zeros dropped. */
export function gridLabel(value: number): string {
  const text = fixed(value, 1);
  return text.endsWith(".0") ? text.slice(0, -2) : text;
}

export type StopLabel = "取消启动" | "取消等待" | "停止映射" | "停止观察";

export function outputOn(status: EngineStatus | undefined): boolean {
  return status?.emitting === true || (typeof status?.output_backend === "string" && status.output_backend !== "");
}

export function stopLabel(status: EngineStatus | undefined): StopLabel {
  if (status?.state === "preparing_output") return "取消启动";
  if (status?.state === "waiting") return "取消等待";
  if (outputOn(status)) return "停止映射";
  return "停止观察";
}

/** The live monitor's status line. */
export function liveStatusLine(status: EngineStatus | undefined): string {
  if (!status) return "开始观察后显示实时输入。";
  if (status.state === "capturing" || status.state === "capture_release") return status.message || "正在录入按键";
  if (status.ui_navigation) return "手柄操作界面";
  if (status.state === "calibrating") return "正在校准…";
  if (status.emitting) return "映射运行中";
  if (status.state === "idle") return "手柄已连接 · 映射已停止";
  if (status.state === "preparing_output") return "正在准备输出";
  return "正在观察输入";
}

/** A number with fixed decimals, or "—" when it is not finite. */
export function readout(value: unknown, digits: number, unit = ""): string {
  return typeof value === "number" && Number.isFinite(value) ? `${fixed(value, digits)}${unit}` : "—";
}
