// The overlay drawing shared by the desktop overlay window and the streaming page: a floating
// controller, the key and mouse panel, or both, at the user's opacity. It ignores the pointer.
import "./overlay.css";
import { type CSSProperties, lazy, Suspense } from "react";
import type { EngineStatus, InputDevice, OverlayContent } from "../bridge/types";
import { useLanguage } from "../i18n/language";
import { translateText } from "../i18n/translate";
import { outputChordLabel, signedCount } from "../vocab/inputs";
import { fitTrajectory } from "../vocab/trajectory";
import { TrajectoryPlot } from "../vocab/trajectory-plot";
import {
  capLimit,
  heldKeys,
  keyEcho,
  keyMousePreview,
  mouseButtonState,
  recentMouseEvents,
  trailWindow,
  wheelSums,
} from "./keymouse";

const FloatingControllerModel = lazy(() => import("./FloatingControllerModel"));

export interface OverlaySurfaceSettings {
  content?: OverlayContent | string | null;
  opacity?: number | null;
  follow_motion?: boolean | null;
}

export interface OverlaySurfaceProps {
  settings: OverlaySurfaceSettings;
  device?: InputDevice | null;
  live?: EngineStatus;
  ageMs: number;
  restarts: number;
  offline: boolean;
  width: number;
  /** Extra layout: the streaming page sets the box and the key-mouse height. */
  style?: CSSProperties & { keyMouseHeight?: number };
}

export function OverlaySurface(props: OverlaySurfaceProps) {
  useLanguage();
  const content = props.settings.content === "key_mouse" || props.settings.content === "both" ? props.settings.content : "controller";
  const opacity = typeof props.settings.opacity === "number" && Number.isFinite(props.settings.opacity) ? props.settings.opacity : 100;
  const { keyMouseHeight, ...style } = props.style ?? {};
  const panelHeight = keyMouseHeight ?? undefined;
  const rowHeight =
    content === "both"
      ? panelHeight !== undefined
        ? `${Math.min(Math.max(128, panelHeight), 224)}px`
        : "min(100%, clamp(128px, 48vw, 224px))"
      : undefined;
  return (
    <div
      className={`overlay-surface content-${content}`}
      aria-label="悬浮显示内容"
      data-content={content}
      style={{ ...style, opacity: opacity / 100, ...(rowHeight ? ({ "--key-mouse-row": rowHeight } as CSSProperties) : {}) }}
    >
      {content !== "key_mouse" && (
        <div className="overlay-controller">
          <Suspense fallback={null}>
            <FloatingControllerModel
              key={`${props.restarts}|${props.device?.id ?? ""}`}
              device={props.device ?? undefined}
              live={props.live}
              followMotion={props.settings.follow_motion !== false}
              restarts={props.restarts}
              offline={props.offline}
            />
          </Suspense>
        </div>
      )}
      {content !== "controller" && <KeyMousePanel status={props.live} ageMs={props.ageMs} width={props.width} />}
    </div>
  );
}

const MOUSE_BUTTONS: { name: string; d: string }[] = [
  { name: "mouse:left", d: "M6 22 Q6 4 22 3 L22 22 Z" },
  { name: "mouse:right", d: "M38 22 Q38 4 22 3 L22 22 Z" },
  { name: "mouse:middle", d: "M19.5 8 h5 v9 h-5 Z" },
  { name: "mouse:x2", d: "M3 26 h4 v7 h-4 Z" },
  { name: "mouse:x1", d: "M3 35 h4 v7 h-4 Z" },
];

export function KeyMousePanel({ status, ageMs, width }: { status?: EngineStatus; ageMs: number; width: number }) {
  useLanguage();
  const preview = keyMousePreview(status);
  const live = preview !== undefined;
  const held = heldKeys(preview);
  const echo = keyEcho(preview, ageMs);
  const limit = capLimit(width);
  const shownHeld = held.slice(0, limit);
  const echoLimit = held.length > 0 ? 1 : limit;
  const shownEcho = echo.slice(0, echoLimit);
  const recent = recentMouseEvents(preview, ageMs);
  const wheel = wheelSums(recent);
  const trail = trailWindow(preview?.mouse, ageMs);
  const fit = fitTrajectory(trail, 128, 40, 4);
  const allLabels = [...held, ...echo].map((k) => outputChordLabel(k)).join(" + ");
  const state = live ? "实际输出" : status?.state === "observing" ? "仅观察输入" : "输出已暂停";
  const arrows: [keyof typeof wheel, string][] = [
    ["up", "↑"],
    ["down", "↓"],
    ["left", "←"],
    ["right", "→"],
  ];
  const wheelParts = arrows.filter(([k]) => wheel[k] !== 0);
  return (
    <section className="key-mouse-panel" aria-label="键鼠输出">
      <header className="km-head">
        <span className={`km-dot ${live ? "on" : ""}`} aria-hidden="true" />
        <strong>键鼠输出</strong>
        <span className="km-state">{state}</span>
      </header>
      <div className="km-keys" role="group" aria-label="键盘" title={allLabels || undefined}>
        <span className="visually-hidden" translate="no">
          {allLabels}
        </span>
        {shownHeld.map((k) => (
          <kbd key={k} className="km-cap held" translate="no">
            {outputChordLabel(k)}
          </kbd>
        ))}
        {held.length > limit && <span className="km-more" translate="no">{`+${held.length - limit}`}</span>}
        {shownEcho.length > 0 && <span className="km-label">刚松开</span>}
        {shownEcho.map((k) => (
          <kbd key={`echo-${k}`} className="km-cap released" translate="no">
            {outputChordLabel(k)}
          </kbd>
        ))}
        {held.length === 0 && echo.length === 0 && <span className="km-idle">{live ? "等待按键" : "—"}</span>}
      </div>
      <div className="km-mouse-row">
        <svg className="km-mouse" viewBox="0 0 44 58" role="img" aria-label="鼠标按键">
          <path className="km-body" d="M6 22 Q6 3 22 3 Q38 3 38 22 L38 40 Q38 55 22 55 Q6 55 6 40 Z" />
          {MOUSE_BUTTONS.map((b) => (
            <path key={b.name} d={b.d} className={`km-button ${mouseButtonState(b.name, preview, recent)}`}>
              <title>{outputChordLabel(b.name)}</title>
            </path>
          ))}
        </svg>
        <div className="km-wheel" role="group" aria-label="滚轮">
          <span className="km-label">滚轮</span>
          <span className="km-wheel-value" translate="no">
            {wheelParts.length === 0
              ? "—"
              : wheelParts.map(([k, arrow]) => (wheel[k] > 1 ? `${arrow}${Math.round(wheel[k])}` : arrow)).join(" ")}
          </span>
        </div>
        <figure className="km-trail">
          <TrajectoryPlot fit={fit} points={trail.length} width={128} height={40} gridX={16} gridY={10} dots={[2, 2.5]} label="鼠标相对位移轨迹" />
          <figcaption aria-label={translateText("相对位移（计数）")} translate="no">
            {`X ${signedCount(fit.delta[0])} Y ${signedCount(fit.delta[1])}`}
          </figcaption>
        </figure>
      </div>
    </section>
  );
}

export default OverlaySurface;
