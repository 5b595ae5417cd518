// The point curve editor of the action, stick-mouse and acceleration domains.
import { useState } from "react";
import { translateText } from "../i18n/translate";
import { Chart, type Marker, polyline } from "./Chart";
import { DOMAINS, type Domain, viewRange } from "./domains";
import { CoordField, CurveHead, toMarkers, toPoints } from "./parts";
import { addInWidestGap, insertPoint, inspectPoint, movePoint, removePoint } from "./points";

export const POINT_HINT = "点击图中空白处添加点，拖动点调整曲线。选中后可用方向键微调。";

export function PointEditor(props: {
  domain: Exclude<Domain, "game" | "stick_mouse">;
  title: string;
  points: number[][];
  onChange(points: number[][]): void;
  /** The previewed curve's value at x, when known. */
  valueAt?(x: number): number | undefined;
  disabled?: boolean;
}) {
  const { domain } = props;
  const rules = DOMAINS[domain];
  const [selected, setSelected] = useState<number>();
  const [full, setFull] = useState(false);
  const [error, setError] = useState<string>();
  const fixed = (i: number) => rules.fixedEnds && (i === 0 || i === props.points.length - 1);
  const markers = toMarkers(props.points, fixed);
  const view = viewRange(domain, props.points, full);
  const pct = rules.percent ? 100 : 1;
  const change = (points: number[][], index?: number) => {
    setError(undefined);
    props.onChange(points);
    if (index !== undefined) setSelected(index);
  };
  const point = selected === undefined ? undefined : props.points[selected];
  return (
    <div className="curve-editor" data-domain={domain}>
      <CurveHead title={props.title} fullRange={domain === "acceleration" ? full : undefined} onFullRange={setFull} />
      <Chart
        label={props.title}
        view={view}
        tickScale={{ x: pct, y: pct }}
        markers={markers}
        selected={selected}
        disabled={props.disabled}
        select={setSelected}
        move={(base, i, x, y) => toMarkers(movePoint(domain, toPoints(base), i, x, y), fixed)}
        commit={(moved, i) => change(toPoints(moved), i)}
        pressEmpty={(x, y) => {
          const inserted = insertPoint(domain, props.points, x, y);
          return inserted && { markers: toMarkers(inserted.points, (i) => rules.fixedEnds && (i === 0 || i === inserted.points.length - 1)), selected: inserted.selected };
        }}
        remove={(i) => {
          const removed = removePoint(domain, props.points, i);
          if (removed) change(removed, Math.max(0, i - 1));
        }}
        bubble={(m) => (rules.percent ? `${(m.x * 100).toFixed(1)}%, ${(m.y * 100).toFixed(1)}%` : `${m.x.toFixed(1)}, ${m.y.toFixed(2)}×`)}
        underlay={(scale, shown: readonly Marker[]) => {
          const pts = shown.map((m) => [m.x, m.y]);
          const first = pts[0];
          const last = pts[pts.length - 1];
          const drawn = first && last ? [[0, first[1]!], ...pts, [view.x, last[1]!]] : [];
          return (
            <>
              <path className="chart-reference" d={domain === "acceleration" ? polyline(scale, [[0, 1], [view.x, 1]]) : polyline(scale, [[0, 0], [1, 1]])} />
              <path className="chart-curve" d={polyline(scale, drawn)} />
            </>
          );
        }}
      />
      <div className="row curve-buttons">
        <button
          type="button"
          className="button small"
          disabled={props.disabled || props.points.length >= rules.limit}
          onClick={() => {
            const added = addInWidestGap(domain, props.points, props.valueAt);
            if (added) change(added.points, added.selected);
          }}
        >
          添加控制点
        </button>
        <button
          type="button"
          className="button small"
          disabled={props.disabled || selected === undefined || removePoint(domain, props.points, selected) === undefined}
          onClick={() => {
            const removed = selected === undefined ? undefined : removePoint(domain, props.points, selected);
            if (removed) change(removed, Math.max(0, selected! - 1));
          }}
        >
          删除选中点
        </button>
      </div>
      <fieldset className="curve-inspector" disabled={props.disabled || point === undefined}>
        <legend>精确调整选中点</legend>
        {[0, 1].map((axis) => (
          <CoordField
            key={axis}
            label={axis === 0 ? (rules.percent ? "X (%)" : "X (°/s)") : rules.percent ? "Y (%)" : "Y (×)"}
            value={point === undefined ? undefined : point[axis]! * pct}
            apply={(value) => {
              const x = axis === 0 ? value / pct : point![0]!;
              const y = axis === 1 ? value / pct : point![1]!;
              const result = inspectPoint(domain, props.points, selected!, x, y);
              if (!result.ok) return result.message;
              change(result.points);
              return undefined;
            }}
            onError={setError}
          />
        ))}
      </fieldset>
      {error && <p className="hint error" role="alert">{translateText(error)}</p>}
      <p className="hint">{POINT_HINT}</p>
    </div>
  );
}
