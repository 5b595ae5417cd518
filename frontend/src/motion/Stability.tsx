// The stability sections of the motion tab (smoothing, idle and recovery, direction stability,
// braking): their fields and a parameter chart each, all fed by one stability preview that is
// asked for whenever its request changes.
import type { Gyro } from "../bridge/types";
import { bridgeOf, type Row, type StabilityPreview } from "../curves/commands";
import { usePreview } from "../curves/loader";
import { type ChartParam, ParamChart } from "../curves/ParamChart";
import { PreviewStatus } from "../curves/parts";
import { Section, useEditor } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { type Bound, NumberField, readPath, SelectField, SwitchField, writePath } from "./controls";
import { gyroOf, num, obj, pointerAiming, pointerSmoothing, stabilityRequest } from "./model";
import { MOTION_RANGES, type MotionKey, STABILITY_CHART_MIN } from "./ranges";

type Curve = Exclude<keyof StabilityPreview, "noise_floor" | "measured_noise">;

function param(gyro: Gyro | undefined, key: MotionKey, label: string, axis: "x" | "y", extra: Partial<ChartParam> = {}, fallback?: number): ChartParam {
  const range = MOTION_RANGES[key];
  const raw = readPath(gyro, key);
  return { key, label, value: typeof raw === "number" ? raw : (fallback ?? range.default), min: range.min, max: range.max, step: range.step, unit: range.unit, axis, ...extra };
}

// The rest-suppression markers are speeds on the input axis, and the brake's threshold a
// deceleration on it: each sits where the curve passes it.
const ON_CURVE = { onCurve: true } as const;

export function StabilitySections(props: { env: Bound; sensorNoise: number | undefined; onCalibrate(): void; disabled?: boolean }) {
  const { env } = props;
  const gyro = env.view.gyro;
  const pointer = pointerAiming(gyro);
  const bridge = useEditor()?.store.bridge;
  const request = stabilityRequest(gyro, props.sensorNoise);
  const preview = usePreview(JSON.stringify(request), () => bridgeOf(bridge).invoke("preview_motion_stability", request));
  const data = preview.data;
  const motion = obj(gyro?.motion);
  const smoothing = String(motion.smoothing ?? "ema");
  const steering = motion.mode === "steering";
  // Pointer aiming falls back on the general smoothing where its own fields are not set, as the
  // engine does: the fields, the chart and the summary show what applies.
  const applied = pointerSmoothing(gyro);

  const chart = (curve: Curve, label: string, params: ChartParam[]) => (
    <ParamChart
      label={label}
      params={params}
      samples={data?.[curve]}
      minView={{ x: STABILITY_CHART_MIN[curve as keyof typeof STABILITY_CHART_MIN]?.[0] ?? 1, y: STABILITY_CHART_MIN[curve as keyof typeof STABILITY_CHART_MIN]?.[1] ?? 1 }}
      failed={preview.failed}
      disabled={props.disabled}
      request={(path, value) => {
        const changed = structuredClone(gyro ?? {}) as Record<string, unknown>;
        writePath(changed, path, value);
        const args = stabilityRequest(changed as Gyro, props.sensorNoise);
        return { key: JSON.stringify(args), load: () => bridgeOf(bridge).invoke("preview_motion_stability", args).then((r) => r[curve] as Row[] | undefined) };
      }}
      onChange={(path, value) => env.update((p) => writePath(gyroOf(p) as Record<string, unknown>, path, value))}
    />
  );

  const smoothingSummary = pointer
    ? `${applied.decay ? "Decay" : translateText("阈值平滑")} · ${applied.window} ms${applied.oneEuro ? " + One Euro" : ""}`
    : smoothing === "one_euro"
      ? `One Euro · ${num(motion.one_euro_cutoff, 1)} Hz`
      : `${smoothing === "decay" ? "Decay" : "EMA"} · ${num(gyro?.smoothing_ms, 0)} ms`;
  const oneEuro = pointer ? applied.oneEuro : smoothing === "one_euro";
  const noiseFloor = data?.measured_noise ?? props.sensorNoise;
  const strength = num(motion.brake_strength, 0);
  return (
    <>
      <div className="stability-intro">
        <p className="hint">用示例输入预览当前编辑值。调节参数时曲线随即更新。</p>
        <p className="hint legend-line">
          <span className="legend reference">参考线</span>
          <span className="legend current">当前设置</span>
        </p>
        {steering && <p className="hint">姿态控制摇杆模式下，角速度曲线用于对照，倾斜误差曲线展示姿态估计。</p>}
        <PreviewStatus failed={preview.failed} loading={!data} />
      </div>
      <Section id="motion-smoothing" title="防抖与平滑" summary={smoothingSummary}>
        {pointer ? (
          <>
            <SelectField env={env} label="前置平滑方式" path="gyro.jsm_response.decay_smoothing" value={applied.decay ? "decay" : "rolling"} choices={[["rolling", "阈值平滑"], ["decay", "随速度衰减的平滑"]]} onChange={(v, p) => writePath(p as never, "gyro.jsm_response.decay_smoothing", v === "decay")} />
            <NumberField env={env} label="平滑窗口" path="gyro.jsm_response.smooth_time_ms" range={MOTION_RANGES["jsm_response.smooth_time_ms"]} fallback={applied.window} />
            <NumberField env={env} label="平滑阈值" path="gyro.jsm_response.smooth_threshold_dps" range={MOTION_RANGES["jsm_response.smooth_threshold_dps"]} fallback={applied.threshold} />
            <SwitchField env={env} label="叠加 One Euro 滤波" path="gyro.jsm_response.one_euro" fallback={applied.oneEuro} />
          </>
        ) : (
          <>
            <SelectField env={env} label="平滑方式" path="gyro.motion.smoothing" fallback="ema" choices={[["ema", "EMA 时间平滑"], ["decay", "随速度衰减的平滑"], ["one_euro", "One Euro 自适应滤波"]]} />
            {smoothing !== "one_euro" && <NumberField env={env} label="平滑时间" path="gyro.smoothing_ms" range={MOTION_RANGES.smoothing_ms} />}
            {smoothing === "decay" && <NumberField env={env} label="退出平滑的转速" path="gyro.motion.decay_threshold" range={MOTION_RANGES["motion.decay_threshold"]} />}
          </>
        )}
        {oneEuro && (
          <>
            <NumberField env={env} label="最低截止频率" path="gyro.motion.one_euro_cutoff" range={MOTION_RANGES["motion.one_euro_cutoff"]} />
            <NumberField env={env} label="速度响应系数" path="gyro.motion.one_euro_beta" range={MOTION_RANGES["motion.one_euro_beta"]} />
          </>
        )}
        <p className="hint">采样时钟用于实际设备。示例每 2 ms 取样，展示慢转和快转时的平滑效果。</p>
        {chart(
          "smoothing",
          "防抖与平滑",
          pointer
            ? [param(gyro, "jsm_response.smooth_time_ms", "平滑窗口", "x", {}, applied.window), param(gyro, "jsm_response.smooth_threshold_dps", "平滑阈值", "y", {}, applied.threshold)]
            : [param(gyro, "smoothing_ms", "平滑时间", "x"), ...(smoothing === "decay" ? [param(gyro, "motion.decay_threshold", "退出平滑的转速", "y")] : [])],
        )}
      </Section>
      <Section id="motion-idle" title="静止抑制与恢复">
        {pointer ? (
          <>
            <NumberField env={env} label="低速截止" path="gyro.motion.cutoff_dps" range={MOTION_RANGES["motion.cutoff_dps"]} />
            <NumberField env={env} label="完全恢复转速" path="gyro.jsm_response.cutoff_recovery_dps" range={MOTION_RANGES["jsm_response.cutoff_recovery_dps"]} />
            {chart("idle", "静止抑制与恢复", [param(gyro, "motion.cutoff_dps", "低速截止", "x", ON_CURVE), param(gyro, "jsm_response.cutoff_recovery_dps", "完全恢复转速", "x", ON_CURVE)])}
          </>
        ) : (
          <>
            <NumberField env={env} label="静止抑制" path="gyro.noise_threshold" range={MOTION_RANGES.noise_threshold} />
            <NumberField env={env} label="实测噪声抑制宽度" path="gyro.motion.noise_gate" range={MOTION_RANGES["motion.noise_gate"]} />
            <p className="hint">
              {props.sensorNoise !== undefined
                ? translateText("预览使用设备实测噪声底 {0} °/s。").replace("{0}", props.sensorNoise.toFixed(4))
                : translateText("暂无实测噪声底，曲线使用示例值 {0} °/s。完成静止校准后使用实测值。").replace("{0}", String(data?.noise_floor ?? noiseFloor ?? "…"))}
            </p>
            <div className="row">
              <button type="button" className="button small" onClick={props.onCalibrate}>
                打开设备校准
              </button>
            </div>
            {chart("idle", "静止抑制与恢复", [param(gyro, "noise_threshold", "静止抑制", "x", ON_CURVE)])}
            <NumberField env={env} label="低速截止" path="gyro.motion.cutoff_dps" range={MOTION_RANGES["motion.cutoff_dps"]} />
            <NumberField env={env} label="截止后的恢复时间" path="gyro.motion.recovery_ms" range={MOTION_RANGES["motion.recovery_ms"]} />
            {chart("recovery", "截止后的恢复时间", [param(gyro, "motion.recovery_ms", "截止后的恢复时间", "x")])}
          </>
        )}
      </Section>
      <Section id="motion-direction-stability" title={pointer ? "方向稳定" : "方向稳定与姿态漂移"} summary={`${num(motion.angle_snap, 0)}°`}>
        <NumberField env={env} label="水平／垂直吸附角" path="gyro.motion.angle_snap" range={MOTION_RANGES["motion.angle_snap"]} />
        <SwitchField env={env} label="柔和进入角度吸附" path="gyro.motion.angle_snap_ease" />
        {chart("snap", "水平／垂直吸附角", [param(gyro, "motion.angle_snap", "水平／垂直吸附角", "x")])}
        {!pointer && (
          <>
            <SwitchField env={env} label="使用重力修正姿态漂移" path="gyro.motion.drift_correction" fallback={true} />
            <h4 className="chart-title">倾斜误差曲线</h4>
            <ParamChart label="倾斜误差曲线" params={[]} samples={data?.drift} minView={{ x: 1000, y: 6 }} failed={preview.failed} request={() => ({ key: "", load: async () => undefined })} onChange={() => undefined} />
          </>
        )}
      </Section>
      <Section id="motion-brake" title="减速刹车" summary={strength > 0 ? `${Math.round(strength * 100)}%` : translateText("关闭")}>
        <NumberField env={env} label="减速刹车强度" path="gyro.motion.brake_strength" range={MOTION_RANGES["motion.brake_strength"]} />
        <NumberField env={env} label="刹车触发减速量" path="gyro.motion.brake_threshold" range={MOTION_RANGES["motion.brake_threshold"]} />
        <p className="hint">以减速到 30 °/s 为例，观察急停时保留多少速度。</p>
        {chart("brake", "减速刹车", [param(gyro, "motion.brake_threshold", "刹车触发减速量", "x", ON_CURVE), param(gyro, "motion.brake_strength", "减速刹车强度", "y", { offset: 100, factor: -100, unit: undefined })])}
      </Section>
    </>
  );
}
