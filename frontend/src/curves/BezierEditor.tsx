// The Bezier curve editor: anchors and diamond handles on the chart, adding an anchor by asking
// the program to split the curve, removing anchors, exact entry of the selected point and the
// segment's cubic-bezier text; in the game domain also the travel probe.
import { useEffect, useRef, useState } from "react";
import { useEditor } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { anchorCount, applySegmentText, isAnchor, moveBezierPoint, removeAnchor, SEGMENT_MESSAGE, segmentText, SplitTracker } from "./bezier";
import { Chart, type Marker, polyline, type Scale } from "./Chart";
import { bridgeOf } from "./commands";
import { DOMAINS, type Domain, viewRange } from "./domains";
import { f32 } from "./f32";
import { PreviewLoader, usePreview } from "./loader";
import { CoordField, CurveHead, Probe, PreviewStatus } from "./parts";

export const BEZIER_HINT = "点图添加锚点，曲线会保持原形。拖动锚点改变响应值，拖动菱形手柄调整弯曲程度。";
const OUT_OF_RANGE = "所选坐标超出了相邻锚点允许的范围。";

function markersOf(domain: Domain, points: readonly number[][]): Marker[] {
  const fixedEnds = DOMAINS[domain].fixedEnds;
  return points.map((p, i) => ({
    x: p[0]!,
    y: p[1]!,
    kind: isAnchor(i) ? "anchor" : "handle",
    fixed: fixedEnds && (i === 0 || i === points.length - 1),
  }));
}

const pointsOf = (markers: readonly Marker[]) => markers.map((m) => [m.x, m.y]);

function bezierPath(scale: Scale, points: readonly number[][]): string {
  if (points.length === 0) return "";
  const at = (p: readonly number[]) => `${scale.sx(p[0]!).toFixed(2)},${scale.sy(p[1]!).toFixed(2)}`;
  let d = `M${at(points[0]!)}`;
  for (let i = 1; i + 2 < points.length; i += 3) d += ` C${at(points[i]!)} ${at(points[i + 1]!)} ${at(points[i + 2]!)}`;
  return d;
}

export function BezierEditor(props: {
  domain: Domain;
  title: string;
  points: number[][];
  onChange(points: number[][]): void;
  description?: string;
  disabled?: boolean;
}) {
  const { domain } = props;
  const rules = DOMAINS[domain];
  const bridge = useEditor()?.store.bridge;
  const [selected, setSelected] = useState<number>(0);
  const [dragging, setDragging] = useState(false);
  const [error, setError] = useState<string>();
  const [segmentInput, setSegmentInput] = useState("");
  const [full, setFull] = useState(false);
  const [target, setTarget] = useState(20);
  const splits = useRef(new SplitTracker()).current;
  const [splitting, setSplitting] = useState(false);
  const current = useRef(props.points);
  current.current = props.points;
  const onChange = useRef(props.onChange);
  onChange.current = props.onChange;
  const splitLoader = useRef<PreviewLoader<[number[][], number]>>();
  const serialOf = useRef(new Map<string, number>());
  splitLoader.current ??= new PreviewLoader((result) => {
    const serial = serialOf.current.get(result.key);
    if (serial === undefined) return;
    const accepted = splits.finish(serial, current.current);
    setSplitting(splits.running);
    if (!accepted) return;
    if (result.data) {
      setError(undefined);
      onChange.current(result.data[0]);
      setSelected(result.data[1]);
    } else setError(result.error);
  });
  useEffect(() => () => splitLoader.current?.dispose(), []);

  const anchors = anchorCount(props.points);
  const segments = Math.max(1, anchors - 1);
  const segment = Math.min(segments - 1, Math.floor(selected / 3));
  const text = segmentText(props.points, segment);
  useEffect(() => setSegmentInput(text ?? ""), [text]);

  const split = (travel: number) => {
    if (anchors >= rules.limit || dragging || splits.running) return;
    const points = props.points;
    const serial = splits.start(points);
    const args = { points, travel: f32(travel), domain };
    const key = JSON.stringify(args);
    serialOf.current.set(key, serial);
    setSplitting(true);
    splitLoader.current!.reset();
    splitLoader.current!.request(key, () => bridgeOf(bridge).invoke("split_bezier_curve", args));
  };

  const probeKey = domain === "game" ? JSON.stringify({ points: props.points, targetPercent: target }) : undefined;
  const probe = usePreview(probeKey, () => bridgeOf(bridge).invoke("preview_bezier_travel", { points: props.points, targetPercent: target }));

  const view = viewRange(domain, props.points, full);
  const pct = rules.percent ? 100 : 1;
  const markers = markersOf(domain, props.points);
  const point = props.points[selected];
  const change = (points: number[][]) => {
    setError(undefined);
    props.onChange(points);
  };
  const seg = [3 * segment, 3 * segment + 1, 3 * segment + 2, 3 * segment + 3];
  const names = ["起点", "手柄 1", "手柄 2", "终点"];
  return (
    <div className="curve-editor" data-domain={domain}>
      <CurveHead title={props.title} fullRange={domain === "acceleration" ? full : undefined} onFullRange={setFull} />
      {props.description && <p className="hint">{props.description}</p>}
      <Chart
        label={props.title}
        view={view}
        tickScale={{ x: pct, y: pct }}
        markers={markers}
        selected={selected}
        disabled={props.disabled}
        select={(i) => setSelected(i ?? 0)}
        move={(base, i, x, y) => markersOf(domain, moveBezierPoint(domain, pointsOf(base), i, x, y))}
        commit={(moved, i) => {
          change(pointsOf(moved));
          setSelected(i);
        }}
        pressEmpty={(x) => {
          split(x);
          return undefined;
        }}
        onDrag={(shown) => setDragging(shown !== undefined)}
        remove={(i) => {
          const removed = removeAnchor(domain, props.points, i);
          if (removed) {
            change(removed);
            setSelected(i - 3);
          }
        }}
        bubble={(m) => (rules.percent ? `${(m.x * 100).toFixed(1)}%, ${(m.y * 100).toFixed(1)}%` : `${m.x.toFixed(1)}, ${m.y.toFixed(2)}×`)}
        underlay={(scale, shown) => {
          const pts = pointsOf(shown);
          const lines = pts.flatMap((p, i) => (isAnchor(i) ? [] : [[pts[i % 3 === 1 ? i - 1 : i + 1]!, p]]));
          const first = pts[0];
          const last = pts[pts.length - 1];
          return (
            <>
              <path className="chart-reference" d={domain === "acceleration" ? polyline(scale, [[0, 1], [view.x, 1]]) : polyline(scale, [[0, 0], [1, 1]])} />
              {first && last && <path className="chart-curve" d={polyline(scale, [[0, first[1]!], first]) + " " + polyline(scale, [last, [view.x, last[1]!]])} />}
              <path className="chart-curve" d={bezierPath(scale, pts)} />
              {lines.map(([a, b], i) => (
                <line key={i} className="chart-handle-line" x1={scale.sx(a![0]!)} y1={scale.sy(a![1]!)} x2={scale.sx(b![0]!)} y2={scale.sy(b![1]!)} />
              ))}
            </>
          );
        }}
      />
      <div className="row curve-buttons">
        <button
          type="button"
          className="button small"
          disabled={props.disabled || anchors >= rules.limit || dragging || splitting}
          onClick={() => {
            const a0 = props.points[3 * segment];
            const a1 = props.points[3 * segment + 3];
            if (a0 && a1) split((a0[0]! + a1[0]!) / 2);
          }}
        >
          添加锚点
        </button>
        <button
          type="button"
          className="button small"
          disabled={props.disabled || removeAnchor(domain, props.points, selected) === undefined}
          onClick={() => {
            const removed = removeAnchor(domain, props.points, selected);
            if (removed) {
              change(removed);
              setSelected(selected - 3);
            }
          }}
        >
          删除选中点
        </button>
      </div>
      <fieldset className="curve-inspector" disabled={props.disabled}>
        <legend>精确调整选中点</legend>
        <div className="segmented">
          {seg.map((index, k) =>
            props.points[index] ? (
              <button key={index} type="button" className="button small" aria-pressed={selected === index} onClick={() => setSelected(index)}>
                {names[k]}
              </button>
            ) : null,
          )}
        </div>
        {[0, 1].map((axis) => (
          <CoordField
            key={`${selected}-${axis}`}
            label={axis === 0 ? (rules.percent ? "X (%)" : "X (°/s)") : rules.percent ? "Y (%)" : "Y (×)"}
            value={point === undefined ? undefined : point[axis]! * pct}
            apply={(value) => {
              const v = value / pct;
              if (v < 0 || v > (axis === 0 ? rules.xMax : rules.yMax)) return "数值超出此轴范围。";
              const x = axis === 0 ? v : point![0]!;
              const y = axis === 1 ? v : point![1]!;
              const moved = moveBezierPoint(domain, props.points, selected, x, y);
              const landed = moved[selected]!;
              if (landed[0] !== x || landed[1] !== y) return OUT_OF_RANGE;
              change(moved);
              return undefined;
            }}
            onError={setError}
          />
        ))}
        {text !== undefined && (
          <div className="segment-text row">
            <label className="stacked">
              <span className="field-label">本段 cubic-bezier 参数</span>
              <input
                className="text-entry"
                value={segmentInput}
                translate="no"
                onChange={(event) => setSegmentInput(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key !== "Enter") return;
                  event.preventDefault();
                  const applied = applySegmentText(domain, props.points, segment, segmentInput);
                  if (applied) change(applied);
                  else setError(SEGMENT_MESSAGE);
                }}
              />
            </label>
            <button
              type="button"
              className="button small"
              onClick={() => {
                const applied = applySegmentText(domain, props.points, segment, segmentInput);
                if (applied) change(applied);
                else setError(SEGMENT_MESSAGE);
              }}
            >
              应用到本段
            </button>
          </div>
        )}
      </fieldset>
      {error && <p className="hint error" role="alert">{translateText(error)}</p>}
      {domain === "game" && (
        <>
          <Probe target={target} travel={probe.fresh ? probe.data : undefined} onTarget={setTarget} disabled={props.disabled} />
          <PreviewStatus failed={probe.failed} />
        </>
      )}
      <p className="hint">{BEZIER_HINT}</p>
    </div>
  );
}
