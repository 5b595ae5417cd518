// A chart whose markers are parameters: dragging a marker along its axis sets the parameter
// (quantised to its step, within its range), and while dragging the curve for the dragged value
// is asked for through the coalescing loader and drawn.
import { useState } from "react";
import { translateText } from "../i18n/translate";
import { Chart, type Marker, polyline } from "./Chart";
import type { Row } from "./commands";
import { clamp } from "./domains";
import { usePreview } from "./loader";
import { PreviewStatus } from "./parts";

export interface ChartParam {
  key: string;
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  unit?: string;
  axis: "x" | "y";
  offset?: number;
  factor?: number;
  /** Height of an x marker, as a fraction of the y range. */
  guide?: number;
  /** An x marker that sits on the processed curve at its position (the guide height until samples arrive). */
  onCurve?: boolean;
}

export const PARAM_HINT = "拖动图上的标记调整参数，选中后可用方向键微调。";

const position = (p: ChartParam, value = p.value) => (p.offset ?? 0) + (p.factor ?? 1) * value;

function quantiseTo(value: number, step: number): number {
  const decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  return Number((Math.round(value / step) * step).toFixed(decimals));
}

/** The processed curve's value at x: interpolated between samples, flat beyond either end. */
export function curveAt(samples: readonly Row[], x: number): number | undefined {
  const rows = samples.filter((r) => Number.isFinite(r[0]) && Number.isFinite(r[2]));
  if (rows.length === 0) return undefined;
  if (x <= rows[0]![0]!) return rows[0]![2];
  for (let i = 1; i < rows.length; i++) {
    const [x1, , y1] = rows[i]! as [number, number, number];
    if (x > x1) continue;
    const [x0, , y0] = rows[i - 1]! as [number, number, number];
    return x1 === x0 ? y1 : y0 + ((x - x0) / (x1 - x0)) * (y1 - y0);
  }
  return rows.at(-1)![2];
}

/** The parameter value a marker position stands for. */
export function paramValue(p: ChartParam, pos: number): number {
  return clamp(quantiseTo((pos - (p.offset ?? 0)) / (p.factor ?? 1), p.step), p.min, p.max);
}

/** The view: the given minimum or the samples' extent, widened when a marker lies beyond. */
export function paramView(params: readonly ChartParam[], samples: readonly Row[] | undefined, min: { x: number; y: number }) {
  let x = Math.max(min.x, ...(samples ?? []).map((r) => r[0] ?? 0));
  let y = Math.max(min.y, ...(samples ?? []).flatMap((r) => [r[1] ?? 0, r[2] ?? 0]));
  const xs = params.filter((p) => p.axis === "x").map((p) => position(p));
  const ys = params.filter((p) => p.axis === "y").map((p) => position(p));
  if (xs.some((v) => v > x)) x = 1.15 * Math.max(...xs);
  if (ys.some((v) => v > y)) y = 1.15 * Math.max(...ys);
  return { x, y };
}

export function ParamChart(props: {
  label: string;
  params: ChartParam[];
  samples?: Row[];
  minView: { x: number; y: number };
  failed?: boolean;
  loading?: boolean;
  /** The request for the curve with one parameter changed. */
  request(key: string, value: number): { key: string; load(): Promise<Row[] | undefined> };
  onChange(key: string, value: number): void;
  disabled?: boolean;
}) {
  const [selected, setSelected] = useState<number>();
  const [dragged, setDragged] = useState<{ index: number; value: number }>();
  const view = paramView(props.params, props.samples, props.minView);
  // The markers handed to the chart follow the committed curve only: a marker list that changes
  // under a drag would end it. While dragging, a marker on the curve follows the shown curve.
  // A marker on the curve stays on it even where it meets another (cut-off and full recovery both
  // 0): a marker lifted off the line would stand for a point the curve does not have. The legend
  // and the keyboard still take either of them.
  const markerOf = (p: ChartParam, i: number, value = p.value, curve = props.samples): Marker => {
    if (p.axis === "y") return { x: view.x, y: position(p, value), kind: "param", label: translateText(p.label) };
    const x = position(p, value);
    const onCurve = p.onCurve && curve ? curveAt(curve, x) : undefined;
    return { x, y: onCurve ?? view.y * (p.guide ?? (i === 0 ? 0 : 0.88)), kind: "param", label: translateText(p.label) };
  };
  const markers = props.params.map((p, i) => markerOf(p, i));
  const draggedParam = dragged ? props.params[dragged.index] : undefined;
  const request = draggedParam ? props.request(draggedParam.key, dragged!.value) : undefined;
  const live = usePreview(request?.key, () => request!.load().then((rows) => rows ?? []));
  const samples = dragged && live.data ? live.data : props.samples;
  const valueAt = (markersNow: readonly Marker[], i: number) => {
    const p = props.params[i]!;
    const m = markersNow[i]!;
    return paramValue(p, p.axis === "x" ? m.x : m.y);
  };
  return (
    <div className="param-chart">
      <Chart
        label={props.label}
        view={view}
        markers={markers}
        selected={selected}
        disabled={props.disabled}
        select={setSelected}
        move={(base, i, x, y) => {
          const p = props.params[i]!;
          const value = paramValue(p, p.axis === "x" ? x : y);
          return base.map((m, k) => (k === i ? markerOf(p, i, value, samples) : m));
        }}
        commit={(moved, i) => props.onChange(props.params[i]!.key, valueAt(moved, i))}
        onDrag={(shown, i) => setDragged(shown && i !== undefined ? { index: i, value: valueAt(shown, i) } : undefined)}
        keyStep={(i, fine) => {
          const p = props.params[i]!;
          const step = Math.abs(p.factor ?? 1) * p.step * (fine ? 1 : 5);
          return p.axis === "x" ? { x: step, y: 0 } : { x: 0, y: step };
        }}
        bubble={(_, i) => {
          const p = props.params[i]!;
          return `${dragged?.value ?? p.value}${p.unit ? ` ${p.unit}` : ""}`;
        }}
        underlay={(scale) => (
          <>
            {samples && <path className="chart-reference" d={polyline(scale, samples.map((r) => [r[0]!, r[1]!]))} />}
            {samples && <path className="chart-curve" d={polyline(scale, samples.map((r) => [r[0]!, r[2]!]))} />}
          </>
        )}
      />
      {props.params.length > 0 && (
      <div className="param-legend segmented">
        {props.params.map((p, i) => (
          <button key={p.key} type="button" className="button small" aria-pressed={selected === i} onClick={() => setSelected(i)}>
            <span>{p.label}</span>
            <span translate="no">{` ${i === dragged?.index ? dragged.value : p.value}${p.unit ? ` ${p.unit}` : ""}`}</span>
          </button>
        ))}
      </div>
      )}
      <PreviewStatus failed={(dragged ? live.failed : false) || props.failed === true} loading={props.loading} />
      {props.params.length > 0 && <p className="hint">{PARAM_HINT}</p>}
    </div>
  );
}
