// Pieces the curve editors share: the coordinate entry of the inspectors, the markers of a point
// list, the status line of a preview and the probe of the game curve.
import { useEffect, useId, useState } from "react";
import { translateText } from "../i18n/translate";
import type { Marker } from "./Chart";
import { PREVIEW_FAILED } from "./loader";
import { strictNumber } from "./text";

export function toMarkers(points: readonly number[][], fixed: (i: number) => boolean, kind: Marker["kind"] = "point"): Marker[] {
  return points.map((p, i) => ({ x: p[0]!, y: p[1]!, kind, fixed: fixed(i), data: p }));
}

export function toPoints(markers: readonly Marker[]): number[][] {
  return markers.map((m) => {
    const extra = m.data?.slice(2) ?? [];
    return [m.x, m.y, ...extra];
  });
}

const show = (v: number) => String(Math.round(v * 10000) / 10000);

/**
 * A coordinate typed by hand: applied on Enter or when leaving the field; `apply` returns the
 * message that refuses it, shown below the inspector.
 */
export function CoordField(props: { label: string; value: number | undefined; disabled?: boolean; apply(value: number): string | undefined; onError(message: string | undefined): void }) {
  const id = useId();
  const [text, setText] = useState(props.value === undefined ? "" : show(props.value));
  useEffect(() => setText(props.value === undefined ? "" : show(props.value)), [props.value]);
  const commit = () => {
    if (props.value !== undefined && text === show(props.value)) return;
    const value = strictNumber(text);
    const message = value === undefined ? "数值超出此轴范围。" : props.apply(value);
    props.onError(message);
  };
  return (
    <label className="coord-field" htmlFor={id}>
      <span className="field-label">{props.label}</span>
      <input
        id={id}
        className="number-entry"
        inputMode="decimal"
        value={text}
        disabled={props.disabled || props.value === undefined}
        onChange={(event) => setText(event.target.value)}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            commit();
          }
        }}
      />
    </label>
  );
}

/** The preview's state under a chart. */
export function PreviewStatus(props: { failed: boolean; loading?: boolean }) {
  if (props.failed) return <p className="hint error" role="status">{PREVIEW_FAILED}</p>;
  if (props.loading) return <p className="hint">正在计算响应曲线…</p>;
  return null;
}

/** "目标游戏转速（%）" with the travel that reaches it. */
export function Probe(props: { target: number; travel: number | undefined; onTarget(value: number): void; disabled?: boolean }) {
  const id = useId();
  return (
    <div className="curve-probe row">
      <label className="field-label" htmlFor={id}>
        目标游戏转速（%）
      </label>
      <input
        id={id}
        type="number"
        className="number-entry"
        min={0}
        max={100}
        step={1}
        value={props.target}
        disabled={props.disabled}
        onChange={(event) => {
          const value = Number(event.target.value);
          if (event.target.value !== "" && value >= 0 && value <= 100) props.onTarget(value);
        }}
      />
      <span className="probe-result" translate="no">
        {translateText("{0}% 目标转速 → {1}% 虚拟推杆")
          .replace("{0}", String(props.target))
          .replace("{1}", props.travel === undefined ? "…" : props.travel.toFixed(2))}
      </span>
    </div>
  );
}

/** The editor's title, with the full-range switch of the acceleration charts. */
export function CurveHead(props: { title: string; fullRange?: boolean; onFullRange(full: boolean): void }) {
  return (
    <div className="curve-head row">
      <h4>{props.title}</h4>
      {props.fullRange !== undefined && (
        <button type="button" className="button small" onClick={() => props.onFullRange(!props.fullRange)}>
          {props.fullRange ? "适应当前曲线" : "显示全范围"}
        </button>
      )}
    </div>
  );
}
