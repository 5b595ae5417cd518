// The "转动加速" section: the curve choice, the Bezier and point editors, and for the shaped
// curves the acceleration chart with its start and full-speed markers beside their fields.
import { useEffect, useRef, useState } from "react";
import type { Gyro } from "../bridge/types";
import { BezierEditor } from "../curves/BezierEditor";
import { bridgeOf, type Row } from "../curves/commands";
import { fitAcceleration, pointsToBezier } from "../curves/convert";
import { PREVIEW_FAILED, PreviewLoader, usePreview } from "../curves/loader";
import { ParamChart } from "../curves/ParamChart";
import { PointEditor } from "../curves/PointEditor";
import { Field, NumberEntry, Section, useEditor } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { type Bound, NumberField } from "./controls";
import { accelerationBounds, accelerationMarkers, ACCELERATION_CURVES, gyroOf, num, obj, pointerAiming, shownCurve, sub } from "./model";
import { MOTION_RANGES } from "./ranges";

const asPoints = (value: unknown): number[][] | undefined => (Array.isArray(value) && value.length >= 2 ? (value as number[][]) : undefined);

/** The Bezier points a switch to the Bezier curve starts from, when no fit is needed. */
export function startingBezier(gyro: Gyro | undefined): number[][] {
  const a = obj(gyro?.acceleration);
  const custom = a.curve === "custom" ? asPoints(a.points) : undefined;
  return pointsToBezier(custom ?? [[num(a.start_dps, MOTION_RANGES["acceleration.start_dps"].default), 1], [num(a.full_dps, MOTION_RANGES["acceleration.full_dps"].default), num(a.fast_multiplier, 1)]]);
}

/** A switch to the Bezier curve fits the sampled curve when it bends: faster than 1× and neither linear nor custom. */
export const needsFit = (gyro: Gyro | undefined) => {
  const a = obj(gyro?.acceleration);
  const curve = a.curve ?? "linear";
  return num(a.fast_multiplier, 1) > 1 && curve !== "linear" && curve !== "custom";
};

export function AccelerationSection(props: { env: Bound; disabled?: boolean }) {
  const { env } = props;
  const gyro = env.view.gyro;
  const a = obj(gyro?.acceleration);
  const pointer = pointerAiming(gyro);
  const curve = shownCurve(gyro);
  const bridge = useEditor()?.store.bridge;
  const [converting, setConverting] = useState(false);
  const [fitError, setFitError] = useState(false);
  const update = useRef(env.update);
  update.current = env.update;
  const fitLoader = useRef<PreviewLoader<Row[]>>();
  fitLoader.current ??= new PreviewLoader<Row[]>((result) => {
    setConverting(false);
    const fitted = result.data ? fitAcceleration(result.data) : undefined;
    if (!fitted) {
      setFitError(true);
      return;
    }
    setFitError(false);
    update.current((p) => Object.assign(sub(gyroOf(p), "acceleration"), { bezier_points: fitted, curve: "bezier" }));
  });
  useEffect(() => () => fitLoader.current?.dispose(), []);

  const chooseCurve = (value: string) => {
    setFitError(false);
    if (value !== "bezier" || asPoints(a.bezier_points)) {
      env.update((p) => void (sub(gyroOf(p), "acceleration").curve = value));
      return;
    }
    if (!needsFit(gyro)) {
      const points = startingBezier(gyro);
      env.update((p) => Object.assign(sub(gyroOf(p), "acceleration"), { bezier_points: points, curve: "bezier" }));
      return;
    }
    const args = { acceleration: a, jsm: pointer };
    setConverting(true);
    fitLoader.current!.reset();
    fitLoader.current!.request(JSON.stringify(args), () => bridgeOf(bridge).invoke("preview_gyro_acceleration", args));
  };

  const fast = num(a.fast_multiplier, 1);
  const start = num(a.start_dps, MOTION_RANGES["acceleration.start_dps"].default);
  const full = num(a.full_dps, MOTION_RANGES["acceleration.full_dps"].default);
  const bounds = accelerationBounds(start, full);
  const markers = accelerationMarkers(gyro);
  const shaped = curve !== "bezier" && curve !== "custom";
  const request = shaped ? { acceleration: a, jsm: pointer } : undefined;
  const preview = usePreview(request && JSON.stringify(request), () => bridgeOf(bridge).invoke("preview_gyro_acceleration", request!));
  const summary = curve === "bezier" ? "贝塞尔曲线" : curve === "custom" ? "自定义控制点" : fast > 1 ? `${fast}×` : "关闭";
  const setAccel = (key: string, value: unknown) => env.update((p) => void (sub(gyroOf(p), "acceleration")[key] = value));
  return (
    <Section id="motion-acceleration" title="转动加速" summary={translateText(summary)} lazy>
      <Field label="加速度曲线">
        <select aria-label={translateText("加速度曲线")} value={curve} disabled={converting || props.disabled} onChange={(event) => chooseCurve(event.target.value)}>
          {ACCELERATION_CURVES.filter(([value]) => value !== "custom" || !pointer).map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </Field>
      {pointer && a.curve === "custom" && <p className="hint">这份配置保存了自定义控制点，角速度瞄准当前使用线性曲线。</p>}
      {fitError && <p className="hint error" role="status">{PREVIEW_FAILED}</p>}
      {curve === "bezier" && (
        <div data-setting-paths="gyro.acceleration.bezier_points">
          <BezierEditor
            domain="acceleration"
            title="贝塞尔加速曲线"
            description="横轴是手柄转速，纵轴是基础灵敏度的倍率。1× 保持原灵敏度，低于 1× 可以放慢微调。"
            points={asPoints(a.bezier_points) ?? startingBezier(gyro)}
            onChange={(points) => setAccel("bezier_points", points)}
            disabled={props.disabled}
          />
        </div>
      )}
      {curve === "custom" && (
        <div data-setting-paths="gyro.acceleration.points">
          <PointEditor domain="acceleration" title="自定义加速曲线" points={asPoints(a.points) ?? [[start, 1], [full, fast]]} onChange={(points) => setAccel("points", points)} disabled={props.disabled} />
        </div>
      )}
      {shaped && (
        <div className="accel-grid">
          <ParamChart
            label="加速度曲线"
            params={[
              ...(markers.start === undefined ? [] : [{ key: "start_dps", label: "加速起点", value: start, min: bounds.start.min, max: bounds.start.max, step: 1, unit: "°/s", axis: "x" as const, onCurve: true }]),
              ...(markers.full === undefined
                ? []
                : [{ key: "full_dps", label: "达到最高倍率", value: full, min: bounds.full.min, max: bounds.full.max, step: 1, unit: "°/s", axis: "x" as const, offset: markers.full - full, onCurve: true }]),
            ]}
            samples={preview.data}
            minView={{ x: 400, y: Math.max(1.2, fast * 1.1) }}
            failed={preview.failed}
            disabled={props.disabled}
            request={(key, value) => {
              const args = { acceleration: { ...a, [key]: value }, jsm: pointer };
              return { key: JSON.stringify(args), load: () => bridgeOf(bridge).invoke("preview_gyro_acceleration", args) };
            }}
            onChange={(key, value) => setAccel(key, value)}
          />
          <div className="accel-fields">
            <NumberField env={env} label="快速转动倍率" path="gyro.acceleration.fast_multiplier" range={MOTION_RANGES["acceleration.fast_multiplier"]} />
            {fast > 1 && (
              <>
                <Field label="加速起点" unit="°/s">
                  <NumberEntry label="加速起点" value={start} min={bounds.start.min} max={bounds.start.max} step={1} onChange={(v) => setAccel("start_dps", v)} />
                </Field>
                <Field label="达到最高倍率" unit="°/s">
                  <NumberEntry label="达到最高倍率" value={full} min={bounds.full.min} max={bounds.full.max} step={1} onChange={(v) => setAccel("full_dps", v)} />
                </Field>
              </>
            )}
            {curve === "natural" && <NumberField env={env} label="达到半程倍率的速度" path="gyro.acceleration.natural_half" range={MOTION_RANGES["acceleration.natural_half"]} />}
            {curve === "power" && (
              <>
                <NumberField env={env} label="参考转速" path="gyro.acceleration.power_reference" range={MOTION_RANGES["acceleration.power_reference"]} />
                <NumberField env={env} label="幂指数" path="gyro.acceleration.power_exponent" range={MOTION_RANGES["acceleration.power_exponent"]} />
              </>
            )}
            {curve === "sigmoid" && (
              <>
                <NumberField env={env} label="过渡中点" path="gyro.acceleration.sigmoid_mid" range={MOTION_RANGES["acceleration.sigmoid_mid"]} />
                <NumberField env={env} label="过渡宽度" path="gyro.acceleration.sigmoid_width" range={MOTION_RANGES["acceleration.sigmoid_width"]} />
              </>
            )}
            {curve === "jump" && <NumberField env={env} label="跳变过渡宽度" path="gyro.acceleration.jump_width" range={MOTION_RANGES["acceleration.jump_width"]} />}
          </div>
        </div>
      )}
    </Section>
  );
}

