// The "摇杆" tab: the output and turn calibration, input deadzones and rebound, the game stick
// response, flick stick with its release preview, the stick mouse with its response curve,
// direction mapping with the sector preview, inner and outer zones, and centre and radial
// calibration.
import { useState } from "react";
import type { Profile } from "../bridge/types";
import { BezierEditor } from "../curves/BezierEditor";
import { bridgeOf } from "../curves/commands";
import { pointsToBezier } from "../curves/convert";
import { polyline, StaticChart } from "../curves/Chart";
import { usePreview } from "../curves/loader";
import { PreviewStatus } from "../curves/parts";
import { PointEditor } from "../curves/PointEditor";
import { Field, InputChooser, NumberEntry, Section, useEditor } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { NumberField, SelectField, Switch, SwitchField } from "../motion/controls";
import { type TabEnv, useTabEnv } from "../motion/env";
import { gyroOf, gyroPassThrough, num, obj, sub } from "../motion/model";
import { CalibrationSection } from "../motion/MotionTab";
import { Dialog } from "../ui/Dialog";
import type { PageProps } from "../ui/MainWindow";
import { GameResponse } from "./GameResponse";
import {
  DEFAULT_OVERLAP, effectiveDeadzone, FLICK_MODES, flickMode, fullInput, parseRadial, RADIAL_COUNT, RADIAL_MESSAGE, radialCustom, releaseChartWidth,
  releaseEstimate, sampledResponse, setDeadzone, setFlickInput, setFlickMode, setInputField, setStickMouse, STICK_RANGES, STICK_ZONES_DEFAULT, type Side,
} from "./model";

type Obj = Record<string, unknown>;

const flickOf = (p: Profile): Obj => sub(sub(gyroOf(p), "motion"), "flick");

function StickInput({ env }: { env: TabEnv }) {
  const { view } = env;
  const left = effectiveDeadzone(view, "left");
  const right = effectiveDeadzone(view, "right");
  const mouse = obj(view.stick_mouse);
  const mouseStick = mouse.enabled === true ? String(mouse.stick ?? "right") : undefined;
  const range = STICK_RANGES.deadzone;
  const rebound = typeof view.stick_rebound_ms === "number" && view.stick_rebound_ms > 0 ? view.stick_rebound_ms : undefined;
  const field = (side: Side, label: string, value: number) => (
    <Field label={label} unit="%" paths={[`input.deadzone_${side}`, ...(mouseStick === side ? ["stick_mouse.deadzone"] : [])]}>
      <NumberEntry label={label} value={Math.round(value * 1000) / 10} min={range.min} max={range.max} step={range.step} onChange={(v) => env.update((p) => setDeadzone(p, side, v / 100))} />
    </Field>
  );
  return (
    <Section id="stick-input" title="基础输入与防回弹" summary={translateText("左 {0} · 右 {1}").replace("{0}", `${Math.round(left * 100)}%`).replace("{1}", `${Math.round(right * 100)}%`)}>
      {field("left", "左摇杆输入死区", left)}
      {field("right", "右摇杆输入死区", right)}
      <p className="hint">摇杆鼠标、快速转向、方向映射和虚拟摇杆共用这里的输入死区。</p>
      <Field label="启用摇杆防回弹" paths={["stick_rebound_ms"]}>
        <Switch label="启用摇杆防回弹" checked={rebound !== undefined} onChange={(on) => env.update((p) => void (on ? (p.stick_rebound_ms = STICK_RANGES.stick_rebound_ms.default) : delete p.stick_rebound_ms))} />
      </Field>
      {rebound !== undefined && <NumberField env={env} label="防回弹窗口" path="stick_rebound_ms" range={STICK_RANGES.stick_rebound_ms} />}
    </Section>
  );
}

function ReleaseChart({ smoothMs }: { smoothMs: number }) {
  const bridge = useEditor()?.store.bridge;
  const release = usePreview(JSON.stringify({ strength: 0.5 }), () => bridgeOf(bridge).invoke("preview_flick_release", { strength: 0.5 }));
  const width = releaseChartWidth(smoothMs);
  const rows = (release.data ?? []).map((r) => [((r[0] ?? 0) / 100) * smoothMs, r[1] ?? 0, r[2] ?? 0]);
  return (
    <div className="release-chart">
      <StaticChart
        label="180° 基准释放时间"
        view={{ x: width, y: 100 }}
        underlay={(scale) => (
          <>
            <path className="chart-reference" d={polyline(scale, rows.map((r) => [r[0]!, r[1]!]))} />
            <path className="chart-curve" d={polyline(scale, [...rows.map((r) => [r[0]!, r[2]!]), [width, 100]])} />
          </>
        )}
      />
      <PreviewStatus failed={release.failed} loading={!release.data} />
    </div>
  );
}

function FlickSection({ env }: { env: TabEnv }) {
  const { view, store } = env;
  const gyro = view.gyro;
  if (gyroPassThrough(gyro)) {
    return (
      <Section id="flick-main" title="快速转向" summary={translateText("传感器直通期间停用")}>
        <p className="hint">传感器直通期间停用</p>
        <p className="hint">切换到鼠标或虚拟右摇杆体感输出后，可使用拨动和配套摇杆瞄准。</p>
      </Section>
    );
  }
  const flick = obj(obj(gyro?.motion).flick);
  const mode = flickMode(flick);
  const rightStick = gyro?.output === "right_stick";
  const smoothMs = num(flick.smooth_ms, STICK_RANGES["flick.smooth_ms"].default);
  const exponent = num(flick.time_exponent, STICK_RANGES["flick.time_exponent"].default);
  const [e45, e90, e180] = releaseEstimate(smoothMs, exponent);
  const snap = String(flick.snap_mode ?? "none");
  const fullScale = num(gyro?.stick_full_scale_dps, 360);
  return (
    <Section id="flick-main" title="快速转向" summary={translateText(FLICK_MODES.find(([m]) => m === mode)![1])}>
      <SelectField env={env} label="摇杆模式" path="gyro.motion.flick.enabled" value={mode} choices={FLICK_MODES} onChange={(v, p) => setFlickMode(flickOf(p), v as never)} />
      {mode !== "off" && <SelectField env={env} label="拨动使用的摇杆" path="gyro.motion.flick.stick" fallback="right" choices={[["right", "右摇杆"], ["left", "左摇杆"]]} />}
      {flick.enabled === true && (
        <>
          <NumberField env={env} label="拨动转身阈值" path="gyro.motion.flick.deadzone" range={STICK_RANGES["flick.deadzone"]} />
          {mode !== "rotate_only" && (
            <fieldset className="field-group">
              <legend>拨动</legend>
              <NumberField env={env} label="正前方死角" path="gyro.motion.flick.forward_deadzone" range={STICK_RANGES["flick.forward_deadzone"]} />
              <SelectField env={env} label="拨动角度吸附" path="gyro.motion.flick.snap_mode" fallback="none" choices={[["none", "不吸附"], ["four", "四向（每 90°）"], ["eight", "八向（每 45°）"]]} />
              {snap !== "none" && <NumberField env={env} label="拨动角度吸附强度" path="gyro.motion.flick.snap_strength" range={STICK_RANGES["flick.snap_strength"]} scale={100} fallback={1} />}
              {rightStick ? (
                <p className="hint">{translateText("按当前游戏满杆角速度，转过 90° 约需 {0} ms。").replace("{0}", String(Math.round(90000 / fullScale)))}</p>
              ) : (
                <>
                  <NumberField env={env} label="180° 基准释放时间" path="gyro.motion.flick.smooth_ms" range={STICK_RANGES["flick.smooth_ms"]} />
                  <NumberField env={env} label="按转角调整时间" path="gyro.motion.flick.time_exponent" range={STICK_RANGES["flick.time_exponent"]} />
                  <p className="hint" translate="no">
                    {translateText("预计转角释放时间：45° {0} ms · 90° {1} ms · 180° {2} ms").replace("{0}", e45).replace("{1}", e90).replace("{2}", e180)}
                  </p>
                  <ReleaseChart smoothMs={smoothMs} />
                </>
              )}
            </fieldset>
          )}
        </>
      )}
      {mode !== "off" && mode !== "flick_only" && mode !== "aim" && (
        <fieldset className="field-group">
          <legend>转动</legend>
          <NumberField env={env} label="外圈转动平滑阈值" path="gyro.motion.flick.rotate_smooth_override" range={STICK_RANGES["flick.rotate_smooth_override"]} />
        </fieldset>
      )}
      {mode === "aim" && (
        <fieldset className="field-group">
          <legend>配套摇杆瞄准</legend>
          <NumberField env={env} label="摇杆瞄准倍率" path="gyro.motion.flick.aim_sensitivity" range={STICK_RANGES["flick.aim_sensitivity"]} />
          <NumberField env={env} label="连续瞄准基础转速" path="gyro.motion.flick.max_dps" range={STICK_RANGES["flick.max_dps"]} />
          {!rightStick && <NumberField env={env} label="摇杆纵向比例" path="gyro.motion.flick.vertical_ratio" range={STICK_RANGES["flick.vertical_ratio"]} />}
        </fieldset>
      )}
      {mode !== "off" && (
        <fieldset className="field-group">
          <legend>共用启用与输出规则</legend>
          <SwitchField env={env} label="关闭体感时也启用" path="gyro.motion.flick.standalone" />
          {(["enable_input", "pause_input"] as const).map((key) => (
            <Field key={key} label={key === "enable_input" ? "按住启用（不设置则常开）" : "按住暂停拨动"}>
              <InputChooser
                label={key === "enable_input" ? "按住启用（不设置则常开）" : "按住暂停拨动"}
                store={store}
                noneLabel="不设置"
                value={String(flick[key] ?? "")}
                onChange={(v) => env.update((p) => setFlickInput(flickOf(p), key, v))}
              />
            </Field>
          ))}
          <p className="hint">按住启用与按住暂停互斥，设置一个会清除另一个；都不设置时常开，仍受功能启用开关控制。</p>
          <SelectField env={env} label="原始摇杆输出" path="gyro.motion.flick.suppress" fallback="full" choices={[["full", "使用时屏蔽"], ["deadzone", "只屏蔽外圈"], ["off", "保留原始输出"]]} />
          {flick.standalone !== true && gyro?.enabled !== true && <p className="note">请在「体感」页启用体感，以使用拨动／转动和配套摇杆瞄准。</p>}
        </fieldset>
      )}
    </Section>
  );
}

const asPoints = (value: unknown): number[][] | undefined => (Array.isArray(value) && value.length >= 2 ? (value as number[][]) : undefined);

function StickMouseSection({ env }: { env: TabEnv }) {
  const { view } = env;
  const bridge = useEditor()?.store.bridge;
  const mouse = obj(view.stick_mouse);
  const enabled = mouse.enabled === true;
  const exponent = num(mouse.exponent, STICK_RANGES["stick_mouse.exponent"].default);
  const stored = asPoints(mouse.response_points);
  const bezier = mouse.response_model === "bezier";
  const request = !stored && exponent !== 1 ? { exponent } : undefined;
  const response = usePreview(request && JSON.stringify(request), () => bridgeOf(bridge).invoke("preview_stick_mouse_response", request!));
  const shown = stored ?? (exponent === 1 ? [[0, 0], [1, 1]] : response.fresh && response.data ? sampledResponse(response.data) : undefined);
  const setMouse = (changes: Obj) => env.update((p) => void Object.assign(sub(p as Obj, "stick_mouse"), changes));
  return (
    <Section id="stick-mouse" title="摇杆鼠标" summary={enabled ? translateText("{0} 计数/s").replace("{0}", String(num(mouse.speed, STICK_RANGES["stick_mouse.speed"].default))) : translateText("关闭")}>
      <Field label="启用摇杆鼠标">
        <Switch label="启用摇杆鼠标" checked={enabled} onChange={(on) => env.update((p) => setStickMouse(p, { enabled: on }))} />
      </Field>
      <SelectField env={env} label="摇杆鼠标使用的摇杆" path="stick_mouse.stick" fallback="right" choices={[["left", "左摇杆"], ["right", "右摇杆"]]} onChange={(v, p) => setStickMouse(p, { stick: v as Side })} />
      <NumberField env={env} label="最大移动速度" path="stick_mouse.speed" range={STICK_RANGES["stick_mouse.speed"]} />
      {!stored && !bezier && <NumberField env={env} label="摇杆鼠标响应" path="stick_mouse.exponent" range={STICK_RANGES["stick_mouse.exponent"]} />}
      <Field label="曲线类型" paths={["stick_mouse.response_model"]}>
        <select
          aria-label={translateText("曲线类型")}
          value={bezier ? "bezier" : "points"}
          onChange={(event) => {
            if (event.target.value === "points") setMouse({ response_model: "points" });
            else setMouse({ response_model: "bezier", ...(asPoints(mouse.response_bezier) ? {} : { response_bezier: pointsToBezier(shown ?? [[0, 0, exponent], [1, 1]]) }) });
          }}
        >
          <option value="points">{stored ? "分段曲线" : "指数曲线"}</option>
          <option value="bezier">贝塞尔曲线</option>
        </select>
      </Field>
      {bezier ? (
        <div data-setting-paths="stick_mouse.response_bezier">
          <BezierEditor domain="stick_mouse" title="摇杆鼠标响应曲线" points={asPoints(mouse.response_bezier) ?? pointsToBezier([[0, 0], [1, 1]])} onChange={(points) => setMouse({ response_bezier: points })} />
        </div>
      ) : (
        <div data-setting-paths="stick_mouse.response_points">
          {shown ? <PointEditor domain="stick" title="摇杆鼠标响应曲线" points={shown} onChange={(points) => setMouse({ response_points: points })} /> : <PreviewStatus failed={response.failed} loading />}
          {!stored && <p className="hint">首次编辑控制点时切换为分段响应，可随时恢复原指数。</p>}
          {stored && (
            <button type="button" className="button small" onClick={() => env.update((p) => void delete sub(p as Obj, "stick_mouse").response_points)}>
              恢复指数曲线
            </button>
          )}
        </div>
      )}
    </Section>
  );
}

function SectorPreview({ overlap }: { overlap: number }) {
  // Diagonal sectors as wide as the overlap; cardinal sectors get the rest of each quarter.
  const r = 46;
  const arc = (from: number, to: number) => {
    const a = ((from - 90) * Math.PI) / 180;
    const b = ((to - 90) * Math.PI) / 180;
    const large = to - from > 180 ? 1 : 0;
    return `M50,50 L${50 + r * Math.cos(a)},${50 + r * Math.sin(a)} A${r},${r} 0 ${large} 1 ${50 + r * Math.cos(b)},${50 + r * Math.sin(b)} Z`;
  };
  const cardinal = 90 - overlap;
  const sectors: { from: number; to: number; diagonal: boolean }[] = [];
  for (let k = 0; k < 4; k++) {
    const c = k * 90;
    sectors.push({ from: c - cardinal / 2, to: c + cardinal / 2, diagonal: false });
    sectors.push({ from: c + cardinal / 2, to: c + 90 - cardinal / 2, diagonal: true });
  }
  return (
    <div className="sector-preview row">
      <svg viewBox="0 0 100 100" width="120" height="120" aria-hidden="true">
        {sectors.filter((s) => s.to > s.from).map((s, i) => (
          <path key={i} d={arc(s.from, s.to)} className={s.diagonal ? "sector double" : "sector single"} />
        ))}
      </svg>
      <div className="legend-line">
        <span className="legend single">单方向</span>
        <span className="legend double">相邻双方向</span>
      </div>
    </div>
  );
}

function DirectionsSection({ env }: { env: TabEnv }) {
  const input = fullInput(env.view);
  return (
    <Section id="stick-directions" title="摇杆方向映射">
      {(["l", "r"] as const).map((s) => {
        const dir = `${s}stick_directions`;
        const overlapKey = `${s}stick_overlap_degrees`;
        const dirLabel = s === "l" ? "左摇杆方向判定" : "右摇杆方向判定";
        const overlapLabel = s === "l" ? "左摇杆斜向重叠角度" : "右摇杆斜向重叠角度";
        const overlap = typeof input[overlapKey] === "number" ? (input[overlapKey] as number) : DEFAULT_OVERLAP;
        return (
          <div key={s} className="direction-block">
            <SelectField env={env} label={dirLabel} path={`input.${dir}`} value={String(input[dir])} choices={[["eight_way", "八向重叠（适合 WASD）"], ["axis_threshold", "按轴阈值"]]} onChange={(v, p) => setInputField(p, dir, v)} />
            {input[dir] === "eight_way" && (
              <>
                <Field label={overlapLabel} unit="°" paths={[`input.${overlapKey}`]}>
                  <div className="row">
                    <NumberEntry label={overlapLabel} value={overlap} min={STICK_RANGES.overlap_degrees.min} max={STICK_RANGES.overlap_degrees.max} step={STICK_RANGES.overlap_degrees.step} onChange={(v) => env.update((p) => setInputField(p, overlapKey, v))} />
                    <button type="button" className="button small" onClick={() => env.update((p) => setInputField(p, overlapKey, null))}>
                      恢复默认角度
                    </button>
                  </div>
                </Field>
                <SectorPreview overlap={overlap} />
              </>
            )}
          </div>
        );
      })}
    </Section>
  );
}

function ZonesSection({ env }: { env: TabEnv }) {
  const zones = { ...STICK_ZONES_DEFAULT, ...obj(env.view.stick_zones) };
  return (
    <Section id="stick-zones" title="摇杆内外圈映射" summary={translateText("左 {0} · 右 {1}").replace("{0}", `${Math.round(zones.left_outer * 100)}%`).replace("{1}", `${Math.round(zones.right_outer * 100)}%`)}>
      <NumberField env={env} label="左摇杆外圈阈值" path="stick_zones.left_outer" range={STICK_RANGES.zone_outer} />
      <NumberField env={env} label="右摇杆外圈阈值" path="stick_zones.right_outer" range={STICK_RANGES.zone_outer} />
      <NumberField env={env} label="区域切换回差" path="stick_zones.hysteresis" range={STICK_RANGES.zone_hysteresis} />
    </Section>
  );
}

function CalibrationBlock({ env }: { env: TabEnv }) {
  const input = fullInput(env.view);
  const [editing, setEditing] = useState(false);
  const custom = radialCustom(input.lstick_radial) || radialCustom(input.rstick_radial);
  const range = STICK_RANGES.center;
  return (
    <Section id="stick-calibration" title="中心与圆周校准">
      {(["l", "r"] as const).map((s) => {
        const key = `${s}stick_center`;
        const center = (Array.isArray(input[key]) ? input[key] : [0, 0]) as number[];
        const label = s === "l" ? "左摇杆中心偏移" : "右摇杆中心偏移";
        return (
          <Field key={s} label={label} paths={[`input.${key}`]}>
            <div className="row">
              {[0, 1].map((axis) => (
                <NumberEntry
                  key={axis}
                  label={`${translateText(label)} ${axis === 0 ? "X" : "Y"}`}
                  value={center[axis] ?? 0}
                  min={range.min}
                  max={range.max}
                  step={range.step}
                  onChange={(v) => env.update((p) => setInputField(p, key, center.map((c, i) => (i === axis ? v : c))))}
                />
              ))}
              <span className="hint">右为正、上为正</span>
            </div>
          </Field>
        );
      })}
      <Field label="圆周校准" paths={["input.lstick_radial", "input.rstick_radial"]}>
        <div className="row">
          <span className="tag">{custom ? "已自定义" : "无修正"}</span>
          <button type="button" className="button small" onClick={() => setEditing(true)}>
            编辑摇杆圆周校准
          </button>
        </div>
      </Field>
      {editing && <RadialDialog input={input} onClose={() => setEditing(false)} onApply={(l, r) => env.update((p) => void (p.input = { ...fullInput(p), lstick_radial: l, rstick_radial: r }))} />}
    </Section>
  );
}

function RadialDialog(props: { input: Obj; onClose(): void; onApply(left: number[], right: number[]): void }) {
  const [left, setLeft] = useState(JSON.stringify(props.input.lstick_radial));
  const [right, setRight] = useState(JSON.stringify(props.input.rstick_radial));
  const [error, setError] = useState<string>();
  const unit = JSON.stringify(new Array(RADIAL_COUNT).fill(1));
  return (
    <Dialog
      title="编辑摇杆圆周校准"
      onClose={props.onClose}
      error={error}
      onSubmit={() => {
        const l = parseRadial(left);
        const r = parseRadial(right);
        if (!l || !r) {
          setError(RADIAL_MESSAGE);
          return;
        }
        props.onApply(l, r);
        props.onClose();
      }}
      actions={
        <>
          <button
            type="button"
            className="button"
            onClick={() => {
              setLeft(unit);
              setRight(unit);
              setError(undefined);
            }}
          >
            恢复单位圆倍率
          </button>
          <button type="submit" className="button primary">
            完成
          </button>
        </>
      }
    >
      {[
        ["左摇杆", left, setLeft],
        ["右摇杆", right, setRight],
      ].map(([label, value, set]) => (
        <label key={label as string} className="stacked">
          <span className="field-label">{label as string}</span>
          <textarea className="code-area" rows={4} translate="no" value={value as string} onChange={(e) => (set as (v: string) => void)(e.target.value)} />
        </label>
      ))}
    </Dialog>
  );
}

export function SticksTab(props: PageProps) {
  const env = useTabEnv(props);
  const locked = env.store.capturing || env.status?.binding_capture === true || env.store.measuring;
  return (
    <div className="settings-tab sticks-tab">
      <CalibrationSection env={env} tab="sticks" locked={locked} />
      <StickInput env={env} />
      <Section id="stick-game-response" title="虚拟右摇杆响应" lazy>
        <SwitchField env={env} label="矫正实体摇杆输出" path="gyro.right_stick_curve.linearize_stick" />
        <p className="hint">将实体摇杆映射到虚拟右摇杆后，有效推杆量 50% 对应满杆转速的 50%。可以单独使用，也可以与体感和快速转向共用这条游戏曲线。</p>
        <GameResponse env={env} />
      </Section>
      <FlickSection env={env} />
      <StickMouseSection env={env} />
      <DirectionsSection env={env} />
      <ZonesSection env={env} />
      <CalibrationBlock env={env} />
    </div>
  );
}
