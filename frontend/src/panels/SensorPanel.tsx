// The sensor calibration panel of a controller with a gyroscope: stationary calibration, the
// six accelerometer faces and the device's orientation and noise floors. Edits stay local until
// saved; a newly stored calibration replaces the form.
import "./panels.css";
import { useEffect, useState } from "react";
import type { InputDevice, MotionCalibration, Vec3 } from "../bridge/types";
import { useLanguage } from "../i18n/language";
import { translateText } from "../i18n/translate";
import type { ShellState, ShellStore } from "../shell/store";
import { defaultCalibration, mountingAngles, mountingMatrix } from "./settings-values";

const AXES = ["X", "Y", "Z"] as const;

export interface SensorPanelProps {
  store: ShellStore;
  state: ShellState;
  device: InputDevice;
}

function NumberField(props: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  unit?: string;
  disabled: boolean;
  onChange(value: number): void;
}) {
  return (
    <label className="field number-field">
      <span translate="no">{translateText(props.label)}</span>
      <span className="row">
        <input
          type="number"
          className="field-input"
          value={Number.isFinite(props.value) ? String(Number(props.value.toFixed(6))) : ""}
          min={props.min}
          max={props.max}
          step={props.step}
          disabled={props.disabled}
          onChange={(e) => {
            const v = e.currentTarget.valueAsNumber;
            if (Number.isFinite(v)) props.onChange(Math.min(props.max, Math.max(props.min, v)));
          }}
        />
        {props.unit && <span className="muted">{props.unit}</span>}
      </span>
    </label>
  );
}

export function SensorPanel({ store, state, device }: SensorPanelProps) {
  useLanguage();
  const stored = state.workspace?.settings.motion_calibrations?.[device.path];
  const [form, setForm] = useState<MotionCalibration>(() => stored ?? defaultCalibration());
  useEffect(() => setForm(stored ?? defaultCalibration()), [stored]);
  const status = state.snapshot?.status;
  const blocked = state.busy || store.capturing || store.measuring;
  const calibrating = store.calibrating;
  const ready = store.calibrationReady();
  const bridge = store.bridge;
  const angles = mountingAngles(form.mounting);
  const set = (changes: Partial<MotionCalibration>) => setForm({ ...form, ...changes });
  const setVec = (key: "accel_offset" | "accel_scale" | "gyro_sign" | "accel_sign", axis: number, value: number) => {
    const next = [...form[key]] as Vec3;
    next[axis] = value;
    set({ [key]: next });
  };
  const save = (calibration: MotionCalibration) =>
    store.runner.run(
      async () => {
        if (!bridge) return;
        await bridge.invoke("save_sensor_calibration", { devicePath: device.path, calibration });
        await store.loadWorkspace();
      },
      { success: "设备校准已保存" },
    );

  return (
    <section className="sensor-panel">
      <p className="muted small">校准结果按设备保存在本机，同一手柄的游戏配置共用。</p>
      <fieldset className="panel-block" disabled={blocked}>
        <legend>陀螺仪静止校准</legend>
        <p className="muted small">放稳手柄，2 秒后开始采样，约 5 秒完成。</p>
        <p className="muted small">校准成功后会自动保存陀螺仪零偏和噪声底。</p>
        <div className="row">
          <button type="button" className="button primary" disabled={!ready || calibrating} onClick={() => void store.calibrate()}>
            静止校准与噪声测量
          </button>
          {!ready && !calibrating && <span className="muted small">先开始观察输入，再进行校准。</span>}
        </div>
      </fieldset>
      <fieldset className="panel-block" disabled={blocked}>
        <legend>加速度计六面校准</legend>
        <p className="muted small">X 轴指向右握把，Y 轴指向手柄前端，Z 轴指向机身上方。把对应的一面朝上放稳后点击。</p>
        <div className="face-grid">
          {AXES.flatMap((letter, axis) =>
            [false, true].map((positive) => {
              const recorded = form.accel_faces[axis]?.[positive ? 1 : 0] != null;
              return (
                <button
                  key={`${letter}${positive}`}
                  type="button"
                  className={`button ${recorded ? "recorded" : ""}`}
                  disabled={!ready || calibrating || device.accelerometer !== true}
                  onClick={() =>
                    void store.runner.run(async () => {
                      await bridge?.invoke("motion_action", { action: "calibrate_face", axis, positive });
                    })
                  }
                  translate="no"
                >
                  {`${positive ? "+" : "−"}${letter}${translateText(" 朝上 ")}${recorded ? "✓" : ""}`}
                </button>
              );
            }),
          )}
        </div>
        {calibrating && (
          <progress className="calibration-progress wide" aria-label="传感器校准进度" max={1} value={status?.calibration_progress ?? 0} />
        )}
      </fieldset>
      <fieldset className="panel-block" disabled={blocked}>
        <legend>设备方向与噪声</legend>
        <div className="panel-grid">
          <NumberField
            label="陀螺仪噪声底"
            value={form.gyro_noise_dps}
            min={0}
            max={20}
            step={0.01}
            unit="°/s"
            disabled={blocked}
            onChange={(v) => set({ gyro_noise_dps: v })}
          />
          <NumberField
            label="加速度噪声底"
            value={form.accel_noise_g}
            min={0}
            max={1}
            step={0.001}
            unit="g"
            disabled={blocked}
            onChange={(v) => set({ accel_noise_g: v })}
          />
        </div>
        <h4>传感器方向与加速度修正</h4>
        <div className="axis-table">
          {AXES.map((letter, axis) => (
            <div className="axis-row" key={letter}>
              {(["gyro_sign", "accel_sign"] as const).map((key) => (
                <label className="check" key={key}>
                  <input
                    type="checkbox"
                    checked={form[key][axis] === -1}
                    onChange={(e) => setVec(key, axis, e.currentTarget.checked ? -1 : 1)}
                  />
                  <span translate="no">{`${translateText(key === "gyro_sign" ? "反转陀螺仪 " : "反转加速度 ")}${letter}`}</span>
                </label>
              ))}
              <NumberField
                label={`加速度 ${letter} 偏移`}
                value={form.accel_offset[axis] ?? 0}
                min={-5}
                max={5}
                step={0.01}
                unit="m/s²"
                disabled={blocked}
                onChange={(v) => setVec("accel_offset", axis, v)}
              />
              <NumberField
                label={`加速度 ${letter} 比例`}
                value={form.accel_scale[axis] ?? 1}
                min={0.5}
                max={2}
                step={0.001}
                disabled={blocked}
                onChange={(v) => setVec("accel_scale", axis, v)}
              />
              <NumberField
                label={`绕 ${letter} 轴修正安装方向`}
                value={Math.round((angles[axis] ?? 0) * 100) / 100}
                min={-180}
                max={180}
                step={1}
                unit="°"
                disabled={blocked}
                onChange={(v) => {
                  const next = [...angles] as Vec3;
                  next[axis] = v;
                  set({ mounting: mountingMatrix(next) });
                }}
              />
            </div>
          ))}
        </div>
        <div className="row">
          <button type="button" className="button primary" disabled={blocked} onClick={() => void save(form)}>
            保存设备校准
          </button>
          <button
            type="button"
            className="button"
            disabled={blocked}
            onClick={() => {
              const reset = defaultCalibration();
              setForm(reset);
              void save(reset);
            }}
          >
            恢复设备默认校准
          </button>
        </div>
      </fieldset>
    </section>
  );
}
