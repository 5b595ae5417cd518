// The chart every curve editor draws on: a frame with four grid lines per axis and tick labels at
// 0, 25, 50, 75 and 100 % of the view range, curves drawn beneath, and focusable markers that can
// be dragged (with pointer capture) or moved with the arrow keys. A drag only shows its positions
// until release; Escape, losing focus or capture, or a change of the curve by someone else ends
// it without committing.
import "./curves.css";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { translateText } from "../i18n/translate";

export const W = 520;
export const H = 260;
const PAD = { l: 48, r: 14, t: 12, b: 28 };
const PW = W - PAD.l - PAD.r;
const PH = H - PAD.t - PAD.b;

export interface View {
  x: number;
  y: number;
}

export interface Scale {
  sx(x: number): number;
  sy(y: number): number;
}

export function scaleOf(view: View): Scale {
  return { sx: (x) => PAD.l + (x / view.x) * PW, sy: (y) => PAD.t + PH - (y / view.y) * PH };
}

/** An SVG path through data points. */
export function polyline(scale: Scale, points: readonly number[][]): string {
  return points.map((p, i) => `${i === 0 ? "M" : "L"}${scale.sx(p[0]!).toFixed(2)},${scale.sy(p[1]!).toFixed(2)}`).join(" ");
}

// The Y labels stand clear of a marker on the axis (its largest radius is 7).
const TICK_GAP = 10;

const tick = (value: number) => String(Number(value.toPrecision(5)));

export interface Marker {
  x: number;
  y: number;
  kind?: "point" | "anchor" | "handle" | "param";
  fixed?: boolean;
  label?: string;
  /** The full point the marker stands for, with any further elements. */
  data?: readonly number[];
}

export interface ChartProps {
  label: string;
  view: View;
  /** Tick labels show values times these factors (100 for percent axes). */
  tickScale?: View;
  /** The values at the chart's origin, for data drawn shifted so that it starts at 0 (default 0). */
  origin?: View;
  markers: readonly Marker[];
  selected?: number;
  disabled?: boolean;
  /** Drawn beneath the markers. */
  underlay?(scale: Scale, markers: readonly Marker[]): ReactNode;
  /** Where marker i of `markers` lands when moved to (x, y): the new marker list. */
  move(markers: readonly Marker[], index: number, x: number, y: number): Marker[];
  commit(markers: Marker[], selected: number): void;
  select(index: number | undefined): void;
  /** A press on the empty chart: markers with one to select and drag, or nothing. */
  pressEmpty?(x: number, y: number): { markers: Marker[]; selected: number } | undefined;
  remove?(index: number): void;
  /** Arrow-key step of marker i on each axis. */
  keyStep?(index: number, fine: boolean): View;
  bubble?(marker: Marker, index: number): string;
  onDrag?(markers: readonly Marker[] | undefined, index: number | undefined): void;
}

interface Drag {
  index: number;
  pointer: number;
  start: Marker;
  client: [number, number];
  base: Marker[];
  shown: Marker[];
  moved: boolean;
  previous?: number;
  source: readonly Marker[];
  sourceKey: string;
}

export function Chart(props: ChartProps) {
  const svg = useRef<SVGSVGElement>(null);
  const [drag, setDrag] = useState<Drag>();
  const dragRef = useRef<Drag>();
  dragRef.current = drag;
  const scale = scaleOf(props.view);
  const markers = drag?.shown ?? props.markers;

  const end = (commit: boolean) => {
    const d = dragRef.current;
    if (!d) return;
    dragRef.current = undefined;
    setDrag(undefined);
    props.onDrag?.(undefined, undefined);
    if (commit && (d.moved || d.base !== d.source) && JSON.stringify(d.shown) !== JSON.stringify(d.source)) props.commit(d.shown, d.index);
    else if (!commit) props.select(d.previous);
  };

  // Someone else changed the curve: the drag is over.
  useEffect(() => {
    if (dragRef.current && dragRef.current.sourceKey !== JSON.stringify(props.markers)) end(false);
  });
  useEffect(() => {
    if (!drag) return;
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        end(false);
      }
    };
    const blur = () => end(false);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", blur);
    };
  }, [drag !== undefined]);

  const toData = (clientX: number, clientY: number): [number, number] => {
    const rect = svg.current!.getBoundingClientRect();
    const vx = ((clientX - rect.left) / rect.width) * W;
    const vy = ((clientY - rect.top) / rect.height) * H;
    return [((vx - PAD.l) / PW) * props.view.x, ((PAD.t + PH - vy) / PH) * props.view.y];
  };
  const clampView = (x: number, y: number): [number, number] => [Math.min(props.view.x, Math.max(0, x)), Math.min(props.view.y, Math.max(0, y))];

  const onPointerDown = (event: React.PointerEvent<SVGSVGElement>) => {
    if (event.button !== 0 || props.disabled || event.currentTarget.closest("fieldset:disabled")) return;
    const [x, y] = toData(event.clientX, event.clientY);
    let index: number | undefined;
    let base = props.markers as Marker[];
    if ((event.target as Element).closest("[data-marker]")) {
      const rect = svg.current!.getBoundingClientRect();
      const k = W / rect.width;
      let best = Infinity;
      props.markers.forEach((m, i) => {
        const dx = scale.sx(m.x) / k + rect.left - event.clientX;
        const dy = scale.sy(m.y) / k + rect.top - event.clientY;
        const distance = dx * dx + dy * dy;
        if (distance < best) {
          best = distance;
          index = i;
        }
      });
    } else {
      const pressed = props.pressEmpty?.(...clampView(x, y));
      if (!pressed) return;
      base = pressed.markers;
      index = pressed.selected;
    }
    if (index === undefined) return;
    event.preventDefault();
    const previous = props.selected;
    props.select(index);
    const marker = base[index]!;
    if (marker.fixed) {
      if (base !== props.markers) props.commit(base, index);
      return;
    }
    (event.currentTarget as Element).setPointerCapture(event.pointerId);
    const d: Drag = { index, pointer: event.pointerId, start: marker, client: [event.clientX, event.clientY], base, shown: base, moved: false, previous, source: props.markers, sourceKey: JSON.stringify(props.markers) };
    dragRef.current = d;
    setDrag(d);
    props.onDrag?.(base, index);
    (svg.current?.querySelector(`[data-marker="${index}"]`) as SVGElement | null)?.focus({ preventScroll: true });
  };

  const onPointerMove = (event: React.PointerEvent<SVGSVGElement>) => {
    const d = dragRef.current;
    if (!d || event.pointerId !== d.pointer) return;
    const rect = svg.current!.getBoundingClientRect();
    const dx = ((event.clientX - d.client[0]) / rect.width) * W * (props.view.x / PW);
    const dy = -((event.clientY - d.client[1]) / rect.height) * H * (props.view.y / PH);
    const [x, y] = clampView(d.start.x + dx, d.start.y + dy);
    const shown = props.move(d.base, d.index, x, y);
    const next = { ...d, shown, moved: true };
    dragRef.current = next;
    setDrag(next);
    props.onDrag?.(shown, d.index);
  };

  const onPointerUp = (event: React.PointerEvent<SVGSVGElement>) => {
    const d = dragRef.current;
    if (!d || event.pointerId !== d.pointer) return;
    end(true);
  };

  const onKeyDown = (event: React.KeyboardEvent, index: number) => {
    if (event.ctrlKey || event.altKey || event.metaKey || props.disabled) return;
    const m = props.markers[index];
    if (!m) return;
    if ((event.key === "Delete" || event.key === "Backspace") && props.remove) {
      event.preventDefault();
      props.remove(index);
      return;
    }
    const arrows: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
    const dir = arrows[event.key];
    if (!dir || m.fixed) return;
    event.preventDefault();
    const step = props.keyStep?.(index, event.shiftKey) ?? { x: props.view.x * (event.shiftKey ? 0.001 : 0.01), y: props.view.y * (event.shiftKey ? 0.001 : 0.01) };
    const [x, y] = clampView(m.x + dir[0] * step.x, m.y + dir[1] * step.y);
    const moved = props.move(props.markers, index, x, y);
    if (JSON.stringify(moved) !== JSON.stringify(props.markers)) props.commit(moved, index);
  };

  const ticks = [0, 0.25, 0.5, 0.75, 1];
  const ts = props.tickScale ?? { x: 1, y: 1 };
  const origin = props.origin ?? { x: 0, y: 0 };
  const dragged = drag ? markers[drag.index] : undefined;
  return (
    <svg
      ref={svg}
      className={`curve-chart${drag ? " dragging" : ""}`}
      viewBox={`0 0 ${W} ${H}`}
      role="group"
      aria-label={translateText(props.label)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => end(false)}
      onLostPointerCapture={() => end(false)}
    >
      <rect className="chart-plot" x={PAD.l} y={PAD.t} width={PW} height={PH} />
      {ticks.map((t) => (
        <g key={t}>
          {t > 0 && <line className="chart-grid" x1={scale.sx(t * props.view.x)} x2={scale.sx(t * props.view.x)} y1={PAD.t} y2={PAD.t + PH} />}
          {t > 0 && <line className="chart-grid" x1={PAD.l} x2={PAD.l + PW} y1={scale.sy(t * props.view.y)} y2={scale.sy(t * props.view.y)} />}
          <text className="chart-tick" x={scale.sx(t * props.view.x)} y={H - 8} textAnchor="middle">
            {tick((origin.x + t * props.view.x) * ts.x)}
          </text>
          <text className="chart-tick" x={PAD.l - TICK_GAP} y={scale.sy(t * props.view.y) + 4} textAnchor="end">
            {tick((origin.y + t * props.view.y) * ts.y)}
          </text>
        </g>
      ))}
      {props.underlay?.(scale, markers)}
      {markers.map((m, i) => (
        <g
          key={i}
          data-marker={i}
          className={`chart-marker ${m.kind ?? "point"}${i === props.selected ? " selected" : ""}${m.fixed ? " fixed" : ""}`}
          tabIndex={props.disabled ? -1 : 0}
          role="button"
          aria-label={m.label ?? translateText("控制点 {0}").replace("{0}", String(i + 1))}
          aria-pressed={i === props.selected}
          onFocus={() => {
            if (!dragRef.current && props.selected !== i) props.select(i);
          }}
          onKeyDown={(event) => onKeyDown(event, i)}
        >
          {m.kind === "handle" ? (
            <rect x={scale.sx(m.x) - 5} y={scale.sy(m.y) - 5} width={10} height={10} transform={`rotate(45 ${scale.sx(m.x)} ${scale.sy(m.y)})`} />
          ) : (
            <circle cx={scale.sx(m.x)} cy={scale.sy(m.y)} r={m.kind === "param" ? 7 : 6} />
          )}
        </g>
      ))}
      {dragged && props.bubble && (
        <text className="chart-bubble" x={Math.min(W - 70, scale.sx(dragged.x) + 10)} y={Math.max(PAD.t + 12, scale.sy(dragged.y) - 10)}>
          {props.bubble(dragged, drag!.index)}
        </text>
      )}
    </svg>
  );
}

/** A chart that only draws: no markers, nothing to drag. */
export function StaticChart(props: { label: string; view: View; tickScale?: View; origin?: View; underlay(scale: Scale): ReactNode }) {
  return (
    <Chart
      label={props.label}
      view={props.view}
      tickScale={props.tickScale}
      origin={props.origin}
      markers={[]}
      disabled
      select={() => undefined}
      move={(base) => [...base]}
      commit={() => undefined}
      underlay={props.underlay}
    />
  );
}
