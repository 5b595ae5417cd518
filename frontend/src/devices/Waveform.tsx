// The output waveform plot, the mouse trajectory and the virtual pad readouts of the devices page.
import { type KeyboardEvent, type PointerEvent, useState } from "react";
import type { OutputPreview } from "../bridge/types";
import { translateText } from "../i18n/translate";
import { signedCount } from "../vocab/inputs";
import { fitTrajectory } from "../vocab/trajectory";
import { TrajectoryPlot } from "../vocab/trajectory-plot";
import { gridLabel, mouseRange, type MouseMode, nearestPoint, type SeriesPoint, stickPercent } from "./preview";

const BOX = { width: 360, height: 190, left: 44, right: 12, top: 22, bottom: 30 };
const PLOT_W = BOX.width - BOX.left - BOX.right;
const PLOT_H = BOX.height - BOX.top - BOX.bottom;

export type WaveSource = "mouse" | "right" | "left";

export interface WaveformProps {
  series: SeriesPoint[];
  source: WaveSource;
  mode: MouseMode;
  windowMs: number;
  end: number;
  bucketMs: number;
  cursor: number | undefined;
  onCursor(cursor: number | undefined): void;
}

const format = (value: number, stick: boolean) => (stick ? gridLabel(value) : String(Math.round(value)));

function stepPath(series: SeriesPoint[], x: (t: number) => number, y: (v: number) => number, pick: (p: SeriesPoint) => number): string {
  return series
    .map((p, i) => {
      const px = x(p.t).toFixed(1);
      const py = y(pick(p)).toFixed(1);
      return i === 0 ? `M${px} ${py}` : `H${px} V${py}`;
    })
    .join(" ");
}

export function Waveform(props: WaveformProps) {
  const stick = props.source !== "mouse";
  const range = stick ? 100 : mouseRange(props.series);
  const start = props.end - props.windowMs;
  const x = (t: number) => BOX.left + ((t - start) / props.windowMs) * PLOT_W;
  const y = (v: number) => BOX.top + ((1 - v / range) / 2) * PLOT_H;
  const unit = stick ? "%" : props.mode === "speed" ? "计数/秒" : "计数";
  const selected = props.cursor === undefined ? -1 : nearestPoint(props.series, start + props.cursor * props.windowMs);
  const shown = props.series[selected] ?? props.series[props.series.length - 1];
  const peak = Math.max(0, ...props.series.flatMap((p) => [Math.abs(p.x), Math.abs(p.y)]));
  const step = (stick ? props.bucketMs : props.bucketMs) / props.windowMs;

  const move = (event: PointerEvent<SVGSVGElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const scale = rect.width / BOX.width;
    const at = (event.clientX - rect.left) / scale;
    props.onCursor(Math.min(1, Math.max(0, (at - BOX.left) / PLOT_W)));
  };
  const keys = (event: KeyboardEvent<SVGSVGElement>) => {
    if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
      event.preventDefault();
      const from = props.cursor ?? 1;
      const next = from + (event.key === "ArrowLeft" ? -step : step);
      props.onCursor(Math.min(1, Math.max(0, next)));
    } else if (event.key === "Escape") {
      props.onCursor(undefined);
    }
  };

  return (
    <figure className="waveform">
      <svg
        viewBox={`0 0 ${BOX.width} ${BOX.height}`}
        role="img"
        aria-label="最终输出随时间变化"
        tabIndex={0}
        onPointerMove={move}
        onPointerLeave={() => props.onCursor(undefined)}
        onKeyDown={keys}
      >
        <title>最终输出随时间变化</title>
        {[-1, -0.5, 0, 0.5, 1].map((k) => (
          <g key={`v${k}`} className={k === 0 ? "grid zero" : "grid"}>
            <line x1={BOX.left} x2={BOX.left + PLOT_W} y1={y(k * range)} y2={y(k * range)} />
            <text x={BOX.left - 6} y={y(k * range)} className="axis-label" textAnchor="end">
              {gridLabel(k * range)}
            </text>
          </g>
        ))}
        {[0, 0.25, 0.5, 0.75, 1].map((k) => (
          <g key={`t${k}`} className="grid">
            <line x1={BOX.left + k * PLOT_W} x2={BOX.left + k * PLOT_W} y1={BOX.top} y2={BOX.top + PLOT_H} />
            <text x={BOX.left + k * PLOT_W} y={BOX.height - 10} className="axis-label" textAnchor="middle">
              {String(Math.round(-props.windowMs + k * props.windowMs))}
            </text>
          </g>
        ))}
        <text x={BOX.width - BOX.right} y={12} className="axis-label" textAnchor="end">
          ms
        </text>
        {props.series.length >= 2 ? (
          <>
            <path className="trace x" d={stepPath(props.series, x, y, (p) => p.x)} />
            <path className="trace y" d={stepPath(props.series, x, y, (p) => p.y)} />
            {selected >= 0 && shown && (
              <g className="cursor">
                <line x1={x(shown.t)} x2={x(shown.t)} y1={BOX.top} y2={BOX.top + PLOT_H} />
                <circle cx={x(shown.t)} cy={y(shown.x)} r={3} className="dot x" />
                <circle cx={x(shown.t)} cy={y(shown.y)} r={3} className="dot y" />
              </g>
            )}
          </>
        ) : (
          <text x={BOX.left + PLOT_W / 2} y={BOX.top + PLOT_H / 2} className="empty-label" textAnchor="middle">
            操作手柄后显示波形
          </text>
        )}
      </svg>
      <figcaption className="wave-caption">
        <span className="legend">
          <span className="swatch x" />
          X · 水平
          <span className="swatch y" />
          Y · 垂直
          <span className="muted">
            {unit}
            {!stick && " · "}
            {!stick && "自动量程"}
          </span>
        </span>
        {shown && (
          <span className="wave-value" translate="no">
            {`X ${format(shown.x, stick)} · Y ${format(shown.y, stick)} ${translateText(unit)}`}
            <span className="muted">
              {selected >= 0
                ? ` ${Math.round(shown.t - props.end)} ms`
                : ` ${translateText("窗口峰值")} ${format(peak, stick)} ${translateText(unit)}`}
            </span>
          </span>
        )}
      </figcaption>
    </figure>
  );
}

export function Trajectory({ points }: { points: { position: [number, number] }[] }) {
  const fit = fitTrajectory(points, 320, 150, 12);
  return (
    <figure className="trajectory">
      <TrajectoryPlot
        fit={fit}
        points={points.length}
        width={320}
        height={150}
        gridX={40}
        gridY={30}
        dots={[3, 4]}
        label="鼠标轨迹"
        empty={
          <text x={160} y={75} className="empty-label" textAnchor="middle">
            等待鼠标位移
          </text>
        }
      />
      <figcaption className="wave-caption">
        <span className="muted">相对位移（计数）</span>
        <span translate="no">{`X ${signedCount(fit.delta[0])} · Y ${signedCount(fit.delta[1])}`}</span>
      </figcaption>
    </figure>
  );
}

function StickDial({ label, x, y }: { label: string; x: number; y: number }) {
  const px = stickPercent(x);
  const py = stickPercent(y);
  return (
    <div className="stick-dial">
      <svg viewBox="0 0 54 54" width={54} height={54} aria-hidden="true">
        <circle cx={27} cy={27} r={24} className="ring" />
        <circle cx={27 + (px / 100) * 19} cy={27 - (py / 100) * 19} r={5} className="dot x" />
      </svg>
      <div>
        <strong>{label}</strong>
        <span className="muted" translate="no">{`X ${signedCount(Math.round(px))}% · Y ${signedCount(Math.round(py))}%`}</span>
      </div>
    </div>
  );
}

export function VirtualPad({ pad }: { pad: NonNullable<OutputPreview["pad"]> }) {
  return (
    <section className="virtual-pad">
      <h4>虚拟手柄输出</h4>
      <div className="row">
        <StickDial label="左摇杆" x={pad.left_x} y={pad.left_y} />
        <StickDial label="右摇杆" x={pad.right_x} y={pad.right_y} />
        <span className="readout" translate="no">{`LT ${Math.round((pad.left_trigger / 255) * 100)}%`}</span>
        <span className="readout" translate="no">{`RT ${Math.round((pad.right_trigger / 255) * 100)}%`}</span>
      </div>
    </section>
  );
}
