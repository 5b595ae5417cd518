// The "体感" tab: whether and how the gyroscope aims, when it is active, sensitivity and the
// stability sections with their previews, acceleration, direction and grip, posture modes,
// inertia, sample timing and the custom filter chain, and the in-game turn calibration.
import "./motion.css";
import { Field, InputChooser, NumberEntry, Section } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { GameResponse } from "../sticks/GameResponse";
import type { PageProps } from "../ui/MainWindow";
import { controllerInputNames } from "../vocab/inputs";
import { AccelerationSection } from "./Acceleration";
import { NumberField, readPath, Segmented, SelectField, Switch, SwitchField } from "./controls";
import { type TabEnv, useTabEnv } from "./env";
import { CustomFilters, filtersOf } from "./FilterChain";
import type { FilterRunState } from "./filter-rules";
import {
  ACTIVATION_MODES, activationMode, AXIS_SETS, aimAxes, applyPreset, CONTROL_MODES, gyroOf, gyroPassThrough, isLocalSpace, num, obj, pointerAiming, POINTER_SPACES,
  POSTURE_SPACES, PRESETS, presetOf, setActivationMode, setControlMode, setSpace, shownSpace, storedSpace, sub,
} from "./model";
import { MOTION_RANGES } from "./ranges";
import { StabilitySections } from "./Stability";

const NO_PAD_HINT = "在游戏配置页头选择虚拟手柄，即可使用右摇杆输出。";

/** The choices of "体感输出" and whether pass-through can be chosen here. */
export function outputChoices(env: TabEnv): { choices: [string, string, boolean][]; passValue: string; passAvailable: boolean; help: string } {
  const target = env.target;
  const pointer = obj(env.view.gyro?.motion).mode === "pointer";
  const passValue = target === "dualshock_4" ? "ds4_imu" : "dualsense_imu";
  const passLabel = target === "dualsense" ? "DualSense 传感器直通" : target === "dualshock_4" ? "DS4 传感器直通" : "传感器直通";
  const passAvailable = target === "dualsense" || (target === "dualshock_4" && env.vigem);
  const help =
    target === "none"
      ? NO_PAD_HINT
      : target === "dualshock_4" && !env.vigem
        ? "请在「设置与组件」将虚拟手柄后端设为 ViGEm，再使用 DS4 传感器直通。"
        : "选择虚拟 DualSense（PS5）或使用 ViGEm 的虚拟 DualShock 4，即可直通六轴传感器。";
  return {
    choices: [
      ["mouse", "鼠标", pointer],
      ["right_stick", "虚拟手柄右摇杆", target !== "none"],
      [passValue, passLabel, passAvailable],
    ],
    passValue,
    passAvailable,
    help,
  };
}

export function GyroOutputSelect(props: { env: TabEnv; locked: boolean }) {
  const { env } = props;
  const gyro = env.view.gyro;
  const pass = gyroPassThrough(gyro);
  const pointer = obj(gyro?.motion).mode === "pointer";
  const { choices, passAvailable, help } = outputChoices(env);
  const value = gyro?.output ?? "mouse";
  return (
    <Field label="体感输出" help={help}>
      <select
        aria-label={translateText("体感输出")}
        value={value}
        disabled={props.locked || (!pointer && !pass && !passAvailable)}
        onChange={(event) => {
          const output = event.target.value;
          env.update((p) => void (gyroOf(p).output = output));
        }}
      >
        {choices.map(([v, label, enabled]) => (
          <option key={v} value={v} disabled={!enabled && v !== value}>
            {label}
          </option>
        ))}
      </select>
    </Field>
  );
}

function turnOutputs(env: TabEnv): string[] {
  const turns = obj(env.view.gyro?.motion).turns;
  return Array.isArray(turns) ? turns.map((t) => String(obj(t).output ?? "mouse")) : [];
}

/** "motion-calibration": output and turn calibration, shared with the sticks tab. */
export function CalibrationSection(props: { env: TabEnv; tab: "motion" | "sticks"; locked: boolean }) {
  const { env } = props;
  const gyro = env.view.gyro;
  const pass = gyroPassThrough(gyro);
  const turns = turnOutputs(env);
  if (props.tab === "motion" && pass && turns.length === 0) return null;
  const output = gyro?.output ?? "mouse";
  const usesStick = pass ? turns.some((o) => o !== "mouse") : output === "right_stick";
  const usesMouse = pass ? turns.some((o) => o !== "right_stick") : output === "mouse";
  const flick = obj(obj(gyro?.motion).flick);
  const flickOn = flick.enabled === true || flick.stick_aim === true;
  const launcherEnabled = env.measurePossible && (gyro?.enabled === true || (flick.standalone === true && flickOn));
  const title = props.tab === "motion" ? "游戏内转角校准" : pass ? "体感输出" : "输出与转角校准";
  const outputName = outputChoices(env).choices.find(([v]) => v === output)?.[1] ?? "";
  return (
    <Section id="motion-calibration" title={title} summary={props.tab === "motion" ? translateText(outputName) : undefined}>
      {props.tab === "sticks" && <GyroOutputSelect env={env} locked={props.locked} />}
      {pass ? (
        <p className="hint">下面的转角换算用于按键触发的定角转身。</p>
      ) : (
        <>
          <p className="hint">体感、拨动和配套摇杆瞄准共用这里的输出与转角换算。</p>
          {env.target === "none" && <p className="hint">{NO_PAD_HINT}</p>}
        </>
      )}
      {usesStick && <NumberField env={env} label="游戏满杆角速度" path="gyro.stick_full_scale_dps" range={MOTION_RANGES.stick_full_scale_dps} />}
      {props.tab === "motion" && !pass && usesStick && (pointerAiming(gyro) || flickOn) && <GameResponse env={env} />}
      {usesMouse && <NumberField env={env} label="基础鼠标计数" path="gyro.counts_per_degree" range={MOTION_RANGES.counts_per_degree} />}
      {!pass && (
        <div className="calibration-launcher">
          <p className="hint">保存并应用基础层配置，启用映射后打开悬浮窗。对准参照物试转 360°，直接调整数值后再次试转，满意后保存。原来的手动转动测量保留在「更多校准方式」。</p>
          {output === "right_stick" && <p className="hint">右摇杆输出按游戏满杆角速度换算转角。</p>}
          <div className="row">
            <button type="button" className="button" disabled={!launcherEnabled} onClick={() => env.openCalibration(false)}>
              打开校准悬浮窗
            </button>
          </div>
        </div>
      )}
    </Section>
  );
}

export function MotionTab(props: PageProps) {
  const env = useTabEnv(props);
  const { view, store, status } = env;
  const gyro = view.gyro;
  const pass = gyroPassThrough(gyro);
  const pointer = pointerAiming(gyro);
  const motion = obj(gyro?.motion);
  const mode = String(motion.mode ?? "pointer");
  const recording = store.capturing || status?.binding_capture === true || store.measuring;
  const enabled = gyro?.enabled === true;
  const device = env.device;
  const noise = device ? props.state.workspace?.settings.motion_calibrations?.[device.path]?.gyro_noise_dps : undefined;
  const running = env.status?.profile_id === env.draft.id && (status?.state === "running" || status?.state === "observing");
  const runs = running ? (obj(status?.motion).filters as Record<string, FilterRunState> | undefined) : undefined;
  const openDevices = () => store.navigate("controllerStatus");
  const activation = activationMode(gyro);
  const space = shownSpace(gyro, pointer);
  const axes = aimAxes(gyro);
  const trackball = obj(motion.trackball);
  const filters = filtersOf(view);
  const preset = presetOf(gyro);
  const holdAngles = Array.isArray(motion.hold_angles) ? (motion.hold_angles as number[]) : [0, 0, 0];
  const angleRange = MOTION_RANGES["motion.hold_angle"];
  const setHold = (i: number, value: number) =>
    env.update((p) => {
      const m = sub(gyroOf(p), "motion");
      const next = Array.isArray(m.hold_angles) ? [...(m.hold_angles as number[])] : [0, 0, 0];
      next[i] = value;
      m.hold_angles = next;
    });
  return (
    <div className="settings-tab motion-tab">
      <Section id="motion-main" title="体感">
        <Field label="启用体感" help={pass ? "按所选开启方式，将设备校准后的传感器数据发送给虚拟手柄。" : undefined}>
          <Switch label="启用体感" checked={enabled} disabled={recording} onChange={(on) => env.update((p) => void (gyroOf(p).enabled = on))} />
        </Field>
        <GyroOutputSelect env={env} locked={recording} />
        <div className="row">
          <button type="button" className="button small" onClick={openDevices}>
            {pass ? "打开设备校准" : "查看输出预览"}
          </button>
        </div>
      </Section>
      {enabled && (
        <>
          <Section id="motion-activation" title="开启和暂停" summary={translateText(ACTIVATION_MODES.find(([m]) => m === activation)![1])}>
            <Field label="开启方式" paths={["gyro.activation_mode"]}>
              <Segmented label="开启方式" value={activation} choices={ACTIVATION_MODES} onChange={(m) => env.update((p) => setActivationMode(p, m))} />
            </Field>
            {activation !== "always" && (
              <Field label="开启按键">
                <InputChooser
                  label="开启按键"
                  store={store}
                  value={gyro?.activation ?? ""}
                  options={controllerInputNames.filter((name) => name !== gyro?.pause_input)}
                  gyroField="activation"
                  onChange={(value) => env.update((p) => void (gyroOf(p).activation = value))}
                />
              </Field>
            )}
            <Field label="按住暂停">
              <InputChooser
                label="按住暂停"
                store={store}
                noneLabel="不设置"
                value={gyro?.pause_input ?? ""}
                options={controllerInputNames.filter((name) => name !== gyro?.activation)}
                gyroField="pause_input"
                onChange={(value) => env.update((p) => void (gyroOf(p).pause_input = value))}
              />
            </Field>
            {(activation !== "always" || (gyro?.pause_input ?? "") !== "") && (
              <NumberField env={env} label="扳机与摇杆阈值" path="gyro.activation_threshold" range={MOTION_RANGES.activation_threshold} />
            )}
          </Section>
          {!pass && (
            <Section id="motion-sensitivity" title="灵敏度与防抖" summary={`${num(gyro?.sensitivity, 1)}×`}>
              <NumberField env={env} label="体感灵敏度" path="gyro.sensitivity" range={MOTION_RANGES.sensitivity} />
              <NumberField env={env} label="垂直灵敏度比例" path="gyro.vertical_ratio" range={MOTION_RANGES.vertical_ratio} />
              <Field label="防抖预设" paths={[]}>
                <Segmented label="防抖预设" value={preset} choices={PRESETS} onChange={(p) => env.update((profile) => applyPreset(profile, p))} />
              </Field>
              {pointer && obj(motion.edge).mode !== undefined && obj(motion.edge).mode !== "off" && <p className="note">此配置的边缘转向设置仅在旧版角速度瞄准中生效。</p>}
            </Section>
          )}
          {pass && (
            <Section id="motion-sensor" title={env.target === "dualshock_4" ? "DS4 传感器直通" : "DualSense 传感器直通"}>
              <p className="hint">
                {env.target === "dualshock_4" ? "设备校准后的陀螺仪和加速度计数据会发送给虚拟 DualShock 4，由游戏自行处理体感。" : "设备校准后的陀螺仪和加速度计数据会发送给虚拟 DualSense，由游戏自行处理体感。"}
              </p>
              {device && (!device.gyro || device.accelerometer === false) && <p className="note error">传感器直通需要同时支持陀螺仪和加速度计的手柄接口</p>}
              <SelectField env={env} label="采样时钟" path="gyro.timestamp_source" fallback="host" choices={[["host", "SDL 事件时间戳（推荐）"], ["sensor", "传感器时间戳"]]} />
            </Section>
          )}
        </>
      )}
      <CalibrationSection env={env} tab="motion" locked={recording} />
      {enabled && !pass && <StabilitySections env={env} sensorNoise={noise} onCalibrate={openDevices} />}
      {enabled && !pass && <AccelerationSection env={env} />}
      {enabled && !pass && (
        <Section id="motion-direction" title="方向与握持方式" summary={translateText(space[1])}>
          <SelectField env={env} label="体感坐标" path="gyro.motion.space" value={space[0]} choices={pointer ? POINTER_SPACES : POSTURE_SPACES} onChange={(v, p) => setSpace(p, v)} />
          {pointer && ["player", "player_lean", "world", "world_lean"].includes(storedSpace(gyro)) && <p className="hint">{SPACE_NOTES[storedSpace(gyro)]}</p>}
          {pointer && isLocalSpace(space[0]) && (
            <>
              <SelectField env={env} label="水平瞄准输入轴" path="gyro.jsm_response.mouse_x_axes" value={axes.x} choices={AXIS_SETS} />
              <SelectField env={env} label="垂直瞄准输入轴" path="gyro.jsm_response.mouse_y_axes" value={axes.y} choices={AXIS_SETS} />
            </>
          )}
          <SwitchField env={env} label="反转水平方向" path="gyro.motion.invert_x" />
          <SwitchField env={env} label="反转垂直方向" path="gyro.invert_y" />
          {((pointer && space[0] === "yaw_plus_roll") || (!pointer && space[0] === "pitch_yaw")) && (
            <NumberField env={env} label="横滚参与水平转向" path="gyro.motion.roll_contribution" range={MOTION_RANGES["motion.roll_contribution"]} scale={100} />
          )}
          {(!pointer || isLocalSpace(space[0])) && (
            <Field label="习惯握持角度">
              <div className="row hold-angles">
                {(pointer ? ["俯仰补偿"] : ["俯仰补偿", "偏航补偿", "横滚补偿"]).map((label, i) => (
                  <label key={label} className="stacked">
                    <span className="field-label">{label}</span>
                    <NumberEntry label={label} value={holdAngles[i] ?? 0} min={angleRange.min} max={angleRange.max} step={angleRange.step} onChange={(v) => setHold(i, v)} />
                  </label>
                ))}
              </div>
            </Field>
          )}
        </Section>
      )}
      {enabled && !pass && (
        <Section id="motion-posture" title="控制方式与姿态" summary={translateText(CONTROL_MODES.find(([m]) => m === mode)?.[1] ?? "")}>
          <SelectField env={env} label="控制方式" path="gyro.motion.mode" value={mode} choices={CONTROL_MODES} onChange={(v, p) => setControlMode(p, v)} />
          {!pointer && (
            <>
              <Field label="姿态归零按键">
                <InputChooser label="姿态归零按键" store={store} noneLabel="不设置" value={String(motion.reset_input ?? "")} onChange={(v) => env.update((p) => void (sub(gyroOf(p), "motion").reset_input = v === "" ? null : v))} />
              </Field>
              <Field label="设置正前方按键">
                <InputChooser label="设置正前方按键" store={store} noneLabel="不设置" value={String(motion.neutral_input ?? "")} onChange={(v) => env.update((p) => void (sub(gyroOf(p), "motion").neutral_input = v === "" ? null : v))} />
              </Field>
              <p className="hint">姿态归零重新记录当前朝向。设置正前方只重置水平朝向，保留重力方向上的俯仰与横滚。</p>
            </>
          )}
          {mode === "steering" && (
            <>
              <NumberField env={env} label="达到满杆的转角" path="gyro.motion.steering_range" range={MOTION_RANGES["motion.steering_range"]} />
              <NumberField env={env} label="自动回中强度" path="gyro.motion.recenter_strength" range={MOTION_RANGES["motion.recenter_strength"]} />
              <NumberField env={env} label="手动归零过渡时间" path="gyro.motion.reset_ease_ms" range={MOTION_RANGES["motion.reset_ease_ms"]} />
              <SwitchField env={env} label="只控制水平轴" path="gyro.motion.steering_exclude_y" />
            </>
          )}
          {mode === "stick_rotation" && (
            <>
              <SelectField env={env} label="旋转哪个摇杆" path="gyro.motion.rotation.stick" fallback="right" choices={[["right", "右摇杆"], ["left", "左摇杆"]]} />
              <NumberField env={env} label="旋转倍率" path="gyro.motion.rotation.sensitivity" range={MOTION_RANGES["motion.rotation.sensitivity"]} />
              <NumberField env={env} label="旋转死区" path="gyro.motion.rotation.deadzone" range={MOTION_RANGES["motion.rotation.deadzone"]} />
              <NumberField env={env} label="拇指方向稳定时间" path="gyro.motion.rotation.smooth_ms" range={MOTION_RANGES["motion.rotation.smooth_ms"]} />
              <SwitchField env={env} label="相对模式：逐渐返回拇指方向" path="gyro.motion.rotation.relative" />
              {readPath(view, "gyro.motion.rotation.relative") === true && <NumberField env={env} label="回归时间" path="gyro.motion.rotation.return_ms" range={MOTION_RANGES["motion.rotation.return_ms"]} />}
              <SwitchField env={env} label="手腕转动时接管瞄准方向" path="gyro.motion.rotation.takeover" />
              {readPath(view, "gyro.motion.rotation.takeover") === true && (
                <>
                  <NumberField env={env} label="体感接管速度" path="gyro.motion.rotation.takeover_dps" range={MOTION_RANGES["motion.rotation.takeover_dps"]} />
                  <NumberField env={env} label="外圈交还拇指阈值" path="gyro.motion.rotation.outer" range={MOTION_RANGES["motion.rotation.outer"]} />
                </>
              )}
            </>
          )}
        </Section>
      )}
      {enabled && !pass && (
        <Section id="motion-inertia" title="Trackball 惯性体感" summary={translateText(trackball.horizontal_input || trackball.vertical_input ? "已设置惯性按键" : "未设置")}>
          {(["horizontal_input", "vertical_input"] as const).map((key) => (
            <Field key={key} label={key === "horizontal_input" ? "保持水平惯性" : "保持垂直惯性"}>
              <InputChooser
                label={key === "horizontal_input" ? "保持水平惯性" : "保持垂直惯性"}
                store={store}
                noneLabel="不设置"
                value={String(trackball[key] ?? "")}
                onChange={(v) => env.update((p) => void (sub(sub(gyroOf(p), "motion"), "trackball")[key] = v === "" ? null : v))}
              />
            </Field>
          ))}
          <NumberField env={env} label="惯性衰减" path="gyro.motion.trackball.decay" range={MOTION_RANGES["motion.trackball.decay"]} />
        </Section>
      )}
      {enabled && pass && (
        <Section id="motion-ds4-filters" title="直通滤波">
          <NumberField env={env} label="直通平滑时间" path="gyro.ds4_imu_filter.smoothing_ms" range={MOTION_RANGES["ds4_imu_filter.smoothing_ms"]} />
          <NumberField env={env} label="直通噪声抑制倍率" path="gyro.ds4_imu_filter.noise_gate" range={MOTION_RANGES["ds4_imu_filter.noise_gate"]} />
          <SwitchField env={env} label="直通应用原始角速度脚本" path="gyro.ds4_imu_filter.use_custom_filters" />
          <CustomFilters view={view} update={env.update} passThrough steering={false} runs={runs} />
        </Section>
      )}
      {enabled && !pass && (
        <Section id="motion-filters" title="采样与扩展滤波" summary={translateText("{0} 个滤波器").replace("{0}", String(filters.length))} lazy>
          <SelectField env={env} label="采样时钟" path="gyro.timestamp_source" fallback="host" choices={[["host", "SDL 事件时间戳（推荐）"], ["sensor", "传感器时间戳"]]} />
          {pointer && <SwitchField env={env} label="自动校准陀螺仪偏移" path="gyro.jsm_response.auto_calibrate_gyro" />}
          <CustomFilters view={view} update={env.update} passThrough={false} steering={mode === "steering"} runs={runs} />
        </Section>
      )}
    </div>
  );
}

const SPACE_NOTES: Readonly<Record<string, string>> = {
  player: "玩家空间（转动）按手柄相对重力的姿态换算左右转动，握持倾斜时仍保持水平方向。",
  player_lean: "玩家空间（侧倾）用左右倾斜手柄控制水平瞄准。",
  world: "世界空间（转动）以重力方向为准计算水平转动，适合手柄平放或大幅倾斜握持。",
  world_lean: "世界空间（侧倾）以重力方向为准，用侧倾控制水平瞄准。",
};
