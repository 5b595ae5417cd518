// The game curve's point editor ("游戏曲线点"): monotone points from (0,0) to (1,1) with segment
// exponents drawn from shapes the program samples, the travel probe, the inspector checked by the
// curve text rules, and the paste dialog.
import { useEffect, useState } from "react";
import { useEditor } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { Dialog } from "../ui/Dialog";
import { Chart, type Marker, polyline, type Scale } from "./Chart";
import { bridgeOf, type Row } from "./commands";
import { missingShapes } from "./convert";
import { usePreview } from "./loader";
import { CoordField, Probe, PreviewStatus, toMarkers, toPoints } from "./parts";
import { addInWidestGap, insertPoint, inspectGamePoint, movePoint, removePoint, sampledValueAt } from "./points";
import { formatCurveText, messageText, parseCurveText } from "./text";

const VIEW = { x: 1, y: 1 };
const PCT = { x: 100, y: 100 };

/** The drawn game curve: straight segments, or the sampled shape of a segment's exponent. */
export function gameCurvePath(scale: Scale, points: readonly number[][], shapes: ReadonlyMap<number, Row[]>): string {
  const drawn: number[][] = [];
  for (let i = 0; i < points.length; i++) {
    const p = points[i]!;
    drawn.push([p[0]!, p[1]!]);
    const next = points[i + 1];
    const shape = p[2] !== undefined ? shapes.get(p[2]) : undefined;
    if (!next || !shape) continue;
    for (const row of shape) {
      const u = (row[0] ?? 0) / 100;
      const v = (row[2] ?? 0) / 100;
      if (u <= 0 || u >= 1) continue;
      drawn.push([p[0]! + u * (next[0]! - p[0]!), p[1]! + v * (next[1]! - p[1]!)]);
    }
  }
  return polyline(scale, drawn);
}

export function useExponentShapes(points: readonly number[][]): ReadonlyMap<number, Row[]> {
  const bridge = useEditor()?.store.bridge;
  const [shapes, setShapes] = useState<ReadonlyMap<number, Row[]>>(new Map());
  const batch = missingShapes(points, shapes);
  const key = batch.length > 0 ? JSON.stringify(batch) : undefined;
  const fetched = usePreview(key, () =>
    Promise.all(batch.map((e) => bridgeOf(bridge).invoke("preview_right_stick_curve", { curve: { points: [[0, 0, e], [1, 1]] }, targetPercent: 0 }))),
  );
  useEffect(() => {
    if (!fetched.fresh || !fetched.data || !key) return;
    const exponents = JSON.parse(key) as number[];
    setShapes((old) => {
      const next = new Map(old);
      exponents.forEach((e, i) => next.set(e, fetched.data![i]?.[0] ?? []));
      return next;
    });
  }, [fetched.fresh, fetched.data, key]);
  return shapes;
}

export function GamePointEditor(props: { points: number[][]; onChange(points: number[][]): void; disabled?: boolean }) {
  const bridge = useEditor()?.store.bridge;
  const [selected, setSelected] = useState<number>();
  const [error, setError] = useState<string>();
  const [target, setTarget] = useState(20);
  const [pasting, setPasting] = useState(false);
  const shapes = useExponentShapes(props.points);
  const probeArgs = { curve: { points: props.points }, targetPercent: target };
  const probe = usePreview(JSON.stringify(probeArgs), () => bridgeOf(bridge).invoke("preview_right_stick_curve", probeArgs));
  const fixed = (i: number) => i === 0 || i === props.points.length - 1;
  const markers = toMarkers(props.points, fixed);
  const change = (points: number[][], index?: number) => {
    setError(undefined);
    props.onChange(points);
    if (index !== undefined) setSelected(index);
  };
  const point = selected === undefined ? undefined : props.points[selected];
  const last = props.points.length - 1;
  const heading = selected === undefined ? "" : selected === 0 ? "起点（固定）" : selected === last ? "终点（固定）" : translateText("控制点 {0}").replace("{0}", String(selected + 1));
  const fieldApply = (field: 0 | 1 | 2) => (value: number) => {
    const result = inspectGamePoint(props.points, selected!, field, String(value));
    if (!result.ok) return messageText(result);
    change(result.points);
    return undefined;
  };
  return (
    <div className="curve-editor" data-domain="game">
      <div className="curve-head row">
        <h4>游戏曲线点</h4>
        <button type="button" className="button small" disabled={props.disabled} onClick={() => setPasting(true)}>
          粘贴曲线数据
        </button>
      </div>
      <Chart
        label="游戏曲线点"
        view={VIEW}
        tickScale={PCT}
        markers={markers}
        selected={selected}
        disabled={props.disabled}
        select={setSelected}
        move={(base, i, x, y) => toMarkers(movePoint("game", toPoints(base), i, x, y), (k) => k === 0 || k === base.length - 1)}
        commit={(moved, i) => change(toPoints(moved), i)}
        pressEmpty={(x, y) => {
          const inserted = insertPoint("game", props.points, x, y);
          return inserted && { markers: toMarkers(inserted.points, (k) => k === 0 || k === inserted.points.length - 1), selected: inserted.selected };
        }}
        remove={(i) => {
          const removed = removePoint("game", props.points, i);
          if (removed) change(removed, i - 1);
        }}
        bubble={(m) => `${(m.x * 100).toFixed(1)}%, ${(m.y * 100).toFixed(1)}%`}
        underlay={(scale, shown: readonly Marker[]) => (
          <>
            <path className="chart-reference" d={polyline(scale, [[0, 0], [1, 1]])} />
            <path className="chart-curve" d={gameCurvePath(scale, toPoints(shown), shapes)} />
          </>
        )}
      />
      <div className="row curve-buttons">
        <button
          type="button"
          className="button small"
          disabled={props.disabled || props.points.length >= 256}
          onClick={() => {
            const added = addInWidestGap("game", props.points, (x) => sampledValueAt(probe.fresh ? probe.data?.[0] : undefined, x));
            if (added) change(added.points, added.selected);
          }}
        >
          添加控制点
        </button>
        <button
          type="button"
          className="button small"
          disabled={props.disabled || selected === undefined || removePoint("game", props.points, selected) === undefined}
          onClick={() => {
            const removed = selected === undefined ? undefined : removePoint("game", props.points, selected);
            if (removed) change(removed, selected! - 1);
          }}
        >
          删除选中点
        </button>
      </div>
      <fieldset className="curve-inspector" disabled={props.disabled || point === undefined}>
        <legend>{heading || "精确调整选中点"}</legend>
        <CoordField label="推杆量（%）" value={point && point[0]! * 100} disabled={selected === 0 || selected === last} apply={fieldApply(0)} onError={setError} />
        <CoordField label="游戏转速（%）" value={point && point[1]! * 100} disabled={selected === 0 || selected === last} apply={fieldApply(1)} onError={setError} />
        {selected !== last && <CoordField label="到下一点的指数" value={point && (point[2] ?? 1)} apply={fieldApply(2)} onError={setError} />}
      </fieldset>
      {error && <p className="hint error" role="alert">{error}</p>}
      <Probe target={target} travel={probe.fresh ? probe.data?.[1] : undefined} onTarget={setTarget} disabled={props.disabled} />
      <PreviewStatus failed={probe.failed} />
      <p className="hint">点击图中空白处添加点，拖动点调整曲线。选中后可用方向键微调。</p>
      {pasting && (
        <PasteDialog
          points={props.points}
          onClose={() => setPasting(false)}
          onApply={(points) => {
            setPasting(false);
            change(points, undefined);
            setSelected(undefined);
          }}
        />
      )}
    </div>
  );
}

function PasteDialog(props: { points: number[][]; onClose(): void; onApply(points: number[][]): void }) {
  const [text, setText] = useState(() => formatCurveText(props.points));
  const [error, setError] = useState<string>();
  const parsed = parseCurveText(text);
  const shapes = useExponentShapes(parsed.ok ? parsed.points : []);
  return (
    <Dialog
      title="粘贴曲线数据"
      onClose={props.onClose}
      onSubmit={() => {
        if (parsed.ok) props.onApply(parsed.points);
        else setError(messageText(parsed));
      }}
      error={error}
      actions={
        <button type="submit" className="button primary">
          使用这条曲线
        </button>
      }
    >
      <textarea
        className="curve-paste"
        aria-label="粘贴曲线数据"
        rows={8}
        value={text}
        translate="no"
        onChange={(event) => {
          setText(event.target.value);
          setError(undefined);
        }}
      />
      {parsed.ok ? (
        <Chart
          label="粘贴曲线数据"
          view={VIEW}
          tickScale={PCT}
          markers={toMarkers(parsed.points, () => true)}
          disabled
          select={() => undefined}
          move={(base) => [...base]}
          commit={() => undefined}
          underlay={(scale) => (
            <>
              <path className="chart-reference" d={polyline(scale, [[0, 0], [1, 1]])} />
              <path className="chart-curve" d={gameCurvePath(scale, parsed.points, shapes)} />
            </>
          )}
        />
      ) : (
        <p className="hint error">{messageText(parsed)}</p>
      )}
    </Dialog>
  );
}
