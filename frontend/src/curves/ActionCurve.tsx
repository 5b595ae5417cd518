// The "动作响应曲线" of a motion action: a point or Bezier curve in the action domain; switching
// to Bezier converts the points when no Bezier curve is stored yet.
import type { MotionBinding } from "../bridge/types";
import { BezierEditor } from "./BezierEditor";
import { pointsToBezier } from "./convert";
import { PointEditor } from "./PointEditor";

const LINE = [
  [0, 0],
  [1, 1],
];

const asPoints = (value: unknown): number[][] | undefined => (Array.isArray(value) && value.length >= 2 ? (value as number[][]) : undefined);

/** The binding with its curve model switched. */
export function withCurveModel(binding: MotionBinding, model: "points" | "bezier"): MotionBinding {
  if (model === "points") return { ...binding, curve_model: "points" };
  return { ...binding, curve_model: "bezier", curve_bezier: asPoints(binding.curve_bezier) ?? pointsToBezier(asPoints(binding.curve) ?? LINE) };
}

export function ActionCurve(props: { binding: MotionBinding; onChange(binding: MotionBinding): void }) {
  const { binding } = props;
  const bezier = binding.curve_model === "bezier";
  return (
    <div className="action-curve">
      <label className="stacked">
        <span className="field-label">曲线类型</span>
        <select value={bezier ? "bezier" : "points"} onChange={(e) => props.onChange(withCurveModel(binding, e.target.value as "points" | "bezier"))}>
          <option value="points">分段曲线</option>
          <option value="bezier">贝塞尔曲线</option>
        </select>
      </label>
      {bezier ? (
        <BezierEditor domain="action" title="动作响应曲线" points={asPoints(binding.curve_bezier) ?? pointsToBezier(LINE)} onChange={(curve_bezier) => props.onChange({ ...binding, curve_bezier })} />
      ) : (
        <PointEditor domain="action" title="动作响应曲线" points={asPoints(binding.curve) ?? LINE} onChange={(curve) => props.onChange({ ...binding, curve })} />
      )}
    </div>
  );
}
