// Custom sensor filters: the record, the templates the script interpreter is tested with, the
// checks before saving or previewing, the order within a stage and the state a filter shows.
import median from "../../../filters/templates/median.rhai?raw";
import passthrough from "../../../filters/templates/passthrough.rhai?raw";
import smoothing from "../../../filters/templates/smoothing.rhai?raw";
import { strictNumber } from "../curves/text";

export const MAX_FILTERS = 4;
export const MAX_SCRIPT_BYTES = 32_768;
export const MAX_PARAM_VALUE = 1_000_000;
const PARAM_NAME = /^[A-Za-z0-9_]{1,48}$/;

export type Stage = "raw_gyro" | "before_builtin" | "after_builtin";

export const STAGES: readonly [Stage, string][] = [
  ["raw_gyro", "原始角速度"],
  ["before_builtin", "内置滤波之前"],
  ["after_builtin", "内置滤波之后"],
];

export interface CustomFilter {
  api_version: number;
  id: string;
  name: string;
  enabled: boolean;
  stage: Stage;
  source: string;
  params: Record<string, number>;
  requires_accel: boolean;
  [member: string]: unknown;
}

export interface Template {
  label: string;
  source: string;
  params: Record<string, number>;
}

export const TEMPLATES: readonly Template[] = [
  { label: "透传模板", source: passthrough, params: {} },
  { label: "时间平滑示例", source: smoothing, params: { tau_ms: 12 } },
  { label: "中值滤波示例", source: median, params: { window: 3 } },
];

export const FILTER_MESSAGES = {
  none: "请先选择滤波器。",
  name: "请填写滤波器名称。",
  size: "脚本最多为 32 KiB。",
  params: "参数名需为不重复的字母、数字或下划线，参数值需为有效数值。",
} as const;

export const canAddFilter = (filters: readonly unknown[]) => filters.length < MAX_FILTERS;

/** The preview's key: a result counts only while neither the filter nor the signal changed. */
export const filterPreviewKey = (filter: CustomFilter, signal: string) => JSON.stringify({ filter, signal });

export function newFilter(passThrough: boolean, id: string): CustomFilter {
  return {
    api_version: 1,
    id,
    name: "自定义滤波",
    enabled: true,
    stage: passThrough ? "raw_gyro" : "before_builtin",
    source: TEMPLATES[0]!.source,
    params: {},
    requires_accel: false,
  };
}

export const scriptBytes = (source: string) => new TextEncoder().encode(source).length;

export interface ParamRow {
  name: string;
  value: string;
}

export const paramRows = (params: Record<string, number>): ParamRow[] => Object.entries(params).map(([name, value]) => ({ name, value: String(value) }));

/** The parameters of the rows, or undefined when a name or value is not acceptable. */
export function paramsOf(rows: readonly ParamRow[]): Record<string, number> | undefined {
  const params: Record<string, number> = {};
  for (const row of rows) {
    const name = row.name.trim();
    const value = strictNumber(row.value);
    if (!PARAM_NAME.test(name) || name in params || value === undefined || Math.abs(value) > MAX_PARAM_VALUE) return undefined;
    params[name] = value;
  }
  return params;
}

/** The filter ready to save or preview, or the message that keeps the editor open. */
export function checkFilter(filter: CustomFilter | undefined, rows: readonly ParamRow[]): { ok: true; filter: CustomFilter } | { ok: false; message: string } {
  if (!filter) return { ok: false, message: FILTER_MESSAGES.none };
  if (filter.name.trim() === "") return { ok: false, message: FILTER_MESSAGES.name };
  if (scriptBytes(filter.source) > MAX_SCRIPT_BYTES) return { ok: false, message: FILTER_MESSAGES.size };
  const params = paramsOf(rows);
  if (!params) return { ok: false, message: FILTER_MESSAGES.params };
  return { ok: true, filter: { ...filter, params } };
}

/** Saving replaces the filter with the same id, or appends it. */
export function saveFilter(filters: readonly CustomFilter[], filter: CustomFilter): CustomFilter[] {
  const index = filters.findIndex((f) => f.id === filter.id);
  if (index < 0) return [...filters, filter];
  return filters.map((f, i) => (i === index ? filter : f));
}

/** Swaps the filter with its neighbour of the same stage, up (−1) or down (+1). */
export function moveFilter(filters: readonly CustomFilter[], id: string, by: -1 | 1): CustomFilter[] {
  const index = filters.findIndex((f) => f.id === id);
  const filter = filters[index];
  if (!filter) return [...filters];
  let other = index + by;
  while (other >= 0 && other < filters.length && filters[other]!.stage !== filter.stage) other += by;
  if (other < 0 || other >= filters.length) return [...filters];
  const next = [...filters];
  next[index] = filters[other]!;
  next[other] = filter;
  return next;
}

export interface FilterRunState {
  bypassed?: boolean;
  error?: string | null;
  calls?: number;
  last_us?: number;
  max_us?: number;
}

/** The filter's state label, with the timings when the engine runs it. */
export function filterState(
  filter: CustomFilter,
  context: { passThrough: boolean; useCustomFilters: boolean; steering: boolean },
  run: FilterRunState | undefined,
): { label: string; title?: string; timing?: string } {
  const timing = run ? ` · ${run.last_us ?? 0} µs / ${run.max_us ?? 0} µs` : undefined;
  if (!filter.enabled) return { label: "已关闭" };
  if ((context.passThrough && !context.useCustomFilters) || (context.steering && filter.stage !== "raw_gyro")) return { label: "此模式未执行" };
  if (run?.bypassed) return { label: "已旁路", title: run.error ?? undefined, timing };
  if (run) return { label: (run.calls ?? 0) > 0 ? "运行中" : "待采样", timing };
  return { label: "保存后应用" };
}

/** Checks a picked script file before reading it: its size decides, and nothing else of it. */
export const fileTooLarge = (size: number) => size > MAX_SCRIPT_BYTES;

/** The desktop program runs a preview script on a synthetic 500 Hz signal: 2 ms per sample. */
export const PREVIEW_SAMPLE_MS = 2;

export interface FilterPreviewPoint {
  input: readonly number[];
  output: readonly number[];
}

/**
 * The filter preview of one axis as chart data: time in ms across, the signal shifted up by the
 * smallest value shown (0 or below) so that it starts at the chart's origin, whose value `origin`
 * carries for the tick labels. Non-finite samples are left out.
 */
// The chart marks a range at its quarters: the range widens to the smallest one whose quarter
// step is a round number (1, 1.5, 2, 2.5, 3, 4, 5, 6, 7.5 or 8 times a power of ten) and whose
// low end is a whole number of steps, so every mark reads as a plain value and 0 is a mark
// whenever the range spans it.
const ROUND_STEPS = [1, 1.5, 2, 2.5, 3, 4, 5, 6, 7.5, 8, 10];
function roundAxis(low: number, high: number) {
  const clean = (v: number) => Number(v.toPrecision(12));
  const power = 10 ** Math.floor(Math.log10((high - low) / 4));
  for (let scale = power; ; scale *= 10) {
    for (const m of ROUND_STEPS) {
      const step = clean(m * scale);
      const start = clean(Math.floor(low / step + 1e-9) * step);
      if (clean(start + 4 * step) >= high - 1e-9 * step) {
        return { low: start, high: clean(start + 4 * step) };
      }
    }
  }
}

export function filterPreviewPlot(points: readonly FilterPreviewPoint[], axis: number) {
  const values = points.flatMap((p) => [p.input[axis] ?? 0, p.output[axis] ?? 0]).filter(Number.isFinite);
  const { low, high } = roundAxis(Math.min(0, ...values), Math.max(Math.min(0, ...values) + 1, 0, ...values));
  const duration = roundAxis(0, Math.max(1, points.length - 1) * PREVIEW_SAMPLE_MS).high;
  const series = (which: "input" | "output") =>
    points.flatMap((p, i) => {
      const v = p[which][axis] ?? 0;
      return Number.isFinite(v) ? [[i * PREVIEW_SAMPLE_MS, v - low]] : [];
    });
  return {
    view: { x: duration, y: high - low },
    origin: { x: 0, y: low },
    input: series("input"),
    output: series("output"),
  };
}
