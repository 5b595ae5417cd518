// The game stick response block ("游戏摇杆响应"), on the sticks tab and the motion tab: a single
// exponent with deadzone compensation, a point curve, or a Bezier curve, and the in-game
// measurement of the game's curve.
import type { Profile } from "../bridge/types";
import { BezierEditor } from "../curves/BezierEditor";
import { pointsToBezier, powerDerivedPoints } from "../curves/convert";
import { GamePointEditor } from "../curves/GamePointEditor";
import { Field, NumberEntry } from "../editor/fields";
import type { TabEnv } from "../motion/env";
import { gyroOf, num, obj, sub } from "../motion/model";
import { MOTION_RANGES } from "../motion/ranges";

export type GameModel = "power" | "points" | "bezier";

export const GAME_MODELS: readonly [GameModel, string][] = [
  ["power", "单一指数"],
  ["points", "分段曲线"],
  ["bezier", "贝塞尔曲线"],
];

const asPoints = (value: unknown): number[][] | undefined =>
  Array.isArray(value) && value.length >= 2 && value.every((p) => Array.isArray(p)) ? (value as number[][]) : undefined;

export function gameModel(profile: Profile): GameModel {
  const curve = obj(profile.gyro?.right_stick_curve);
  if (curve.enabled !== true) return "power";
  return curve.model === "bezier" ? "bezier" : "points";
}

export function powerPoints(profile: Profile): number[][] {
  const jsm = obj(profile.gyro?.jsm_response);
  return powerDerivedPoints(num(jsm.right_undeadzone_inner, 0), num(jsm.right_undeadzone_outer, 0), num(jsm.right_unpower, 0));
}

/** Switches the game curve's model, deriving points or Bezier points when none are stored. */
export function setGameModel(profile: Profile, model: GameModel): void {
  const curve = sub(gyroOf(profile), "right_stick_curve");
  const wasEnabled = curve.enabled === true;
  if (model === "power") {
    curve.enabled = false;
    return;
  }
  curve.enabled = true;
  if (model === "points" && !asPoints(curve.points)) curve.points = powerPoints(profile);
  if (model === "bezier" && !asPoints(curve.bezier_points)) {
    const from = wasEnabled ? (asPoints(curve.points) ?? powerPoints(profile)) : powerPoints(profile);
    curve.bezier_points = pointsToBezier(from);
  }
  curve.model = model;
}

const MEASURE_HINT = "Pivora 会固定推杆量。准星经过同一参照物时按手柄键计时，测完后可保存为分段曲线。";
const MEASURE_UNAVAILABLE = "请选择虚拟手柄，保存并应用基础层配置，再启用映射测量曲线。";
const BEZIER_NOTE = "填入游戏从中心到满杆的原始响应，包含内外死区。转速按满杆转速的百分比填写，软件会反算所需推杆量。";

export function GameResponse({ env }: { env: TabEnv }) {
  const { view, update } = env;
  const model = gameModel(view);
  const curve = obj(view.gyro?.right_stick_curve);
  const jsm = obj(view.gyro?.jsm_response);
  const inner = num(jsm.right_undeadzone_inner, 0) * 100;
  const outer = num(jsm.right_undeadzone_outer, 0) * 100;
  const innerRange = MOTION_RANGES["jsm_response.right_undeadzone_inner"];
  const outerRange = MOTION_RANGES["jsm_response.right_undeadzone_outer"];
  const power = MOTION_RANGES["jsm_response.right_unpower"];
  const setJsm = (key: string, value: number) => update((p) => void (sub(gyroOf(p), "jsm_response")[key] = value));
  const setCurve = (key: string, points: number[][]) => update((p) => void (sub(gyroOf(p), "right_stick_curve")[key] = points));
  return (
    <div className="game-response">
      <Field label="游戏摇杆响应" paths={["gyro.right_stick_curve.enabled", "gyro.right_stick_curve.model"]}>
        <div className="segmented" role="group" aria-label="游戏摇杆响应">
          {GAME_MODELS.map(([value, label]) => (
            <button key={value} type="button" className="button small" aria-pressed={model === value} onClick={() => update((p) => setGameModel(p, value))}>
              {label}
            </button>
          ))}
        </div>
      </Field>
      <div className="row">
        <button type="button" className="button small" disabled={!env.curveMeasurePossible} onClick={() => env.openCalibration(true)}>
          在游戏中测量曲线
        </button>
        <span className="hint">{env.curveMeasurePossible ? MEASURE_HINT : MEASURE_UNAVAILABLE}</span>
      </div>
      {model === "bezier" && (
        <div data-setting-paths="gyro.right_stick_curve.bezier_points">
          <BezierEditor
            domain="game"
            title="游戏贝塞尔曲线"
            description={BEZIER_NOTE}
            points={asPoints(curve.bezier_points) ?? pointsToBezier(powerPoints(view))}
            onChange={(points) => setCurve("bezier_points", points)}
          />
        </div>
      )}
      {model === "points" && (
        <div data-setting-paths="gyro.right_stick_curve.points">
          <GamePointEditor points={asPoints(curve.points) ?? powerPoints(view)} onChange={(points) => setCurve("points", points)} />
        </div>
      )}
      {model === "power" && (
        <>
          <Field label="右摇杆内死区补偿" unit="%">
            <NumberEntry label="右摇杆内死区补偿" value={inner} min={innerRange.min} max={innerRange.max - outer} step={innerRange.step} onChange={(v) => setJsm("right_undeadzone_inner", v / 100)} />
          </Field>
          <Field label="右摇杆外死区补偿" unit="%">
            <NumberEntry label="右摇杆外死区补偿" value={outer} min={outerRange.min} max={outerRange.max - inner} step={outerRange.step} onChange={(v) => setJsm("right_undeadzone_outer", v / 100)} />
          </Field>
          <Field label="右摇杆响应指数">
            <NumberEntry label="右摇杆响应指数" value={num(jsm.right_unpower, power.default)} min={power.min} max={power.max} step={power.step} onChange={(v) => setJsm("right_unpower", v)} />
          </Field>
        </>
      )}
    </div>
  );
}
