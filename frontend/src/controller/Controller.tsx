// The flat controller drawing: live buttons, sticks and triggers in an Xbox or PlayStation
// layout, binding badges, and picking a control in the profile editor. It keeps no state: every
// status update redraws it from its properties.
import "./controller.css";
import type { KeyboardEvent, ReactNode } from "react";
import type { EngineStatus, InputDevice } from "../bridge/types";
import { useLanguage } from "../i18n/language";
import { translateText } from "../i18n/translate";
import { readLayoutPreference, storeLayoutPreference, useLayoutPreference } from "./layout-preference";
import {
  badgeWidth,
  controlPick,
  deviceLayout,
  extensionButtons,
  extensionRow,
  type Layout,
  layoutLabel,
  pressedControls,
  showsTouchpad,
} from "./vocabulary";

export interface ControllerProps {
  device?: InputDevice | null;
  status?: Pick<EngineStatus, "buttons" | "axes"> | null;
  layout?: Layout | null;
  bindingCounts?: Readonly<Record<string, number>> | null;
  showBindingCounts?: boolean;
  showAllControls?: boolean;
  selectedControl?: string | null;
  onSelectControl?: ((control: string) => void) | null;
  className?: string;
}

type Point = readonly [number, number];

const TITLES: Record<string, readonly [string, string]> = {
  left_trigger: ["Left trigger", "Left trigger"],
  right_trigger: ["Right trigger", "Right trigger"],
  left_shoulder: ["Left bumper", "Left bumper"],
  right_shoulder: ["Right bumper", "Right bumper"],
  dpad_up: ["D-pad up", "D-pad up"],
  dpad_left: ["D-pad left", "D-pad left"],
  dpad_right: ["D-pad right", "D-pad right"],
  dpad_down: ["D-pad down", "D-pad down"],
  back: ["View / Back", "Share / Create"],
  start: ["Menu / Start", "Options"],
  north: ["North face button", "North face button"],
  east: ["East face button", "East face button"],
  south: ["South face button", "South face button"],
  west: ["West face button", "West face button"],
  left_stick: ["Left stick", "Left stick"],
  right_stick: ["Right stick", "Right stick"],
  guide: ["Home / Guide button", "Home / Guide button"],
  touchpad: ["触摸板", "触摸板"],
};

const FACE: Record<string, { at: Point; xbox: string; ps: string }> = {
  north: { at: [830, 228], xbox: "Y", ps: "△" },
  east: { at: [900, 298], xbox: "B", ps: "○" },
  south: { at: [830, 360], xbox: "A", ps: "×" },
  west: { at: [760, 298], xbox: "X", ps: "□" },
};

const DPAD_CENTRE: Point = [424, 456];
const PS_DPAD_SHIFT: Point = [-132, -158];

const XBOX_ANCHORS: Record<string, Point> = {
  left_trigger: [326, 37],
  right_trigger: [797, 37],
  left_shoulder: [345, 106],
  right_shoulder: [778, 106],
  left_stick: [347, 244],
  right_stick: [753, 397],
  dpad_up: [424, 413],
  dpad_left: [373, 456],
  dpad_right: [474, 456],
  dpad_down: [424, 502],
  north: [855, 202],
  east: [927, 326],
  south: [854, 392],
  west: [734, 327],
  back: [461, 319],
  start: [664, 319],
  guide: [586, 179],
  touchpad: [628, 236],
};

const PS_ANCHOR_SHIFT: Record<string, Point> = {
  dpad_up: PS_DPAD_SHIFT,
  dpad_left: PS_DPAD_SHIFT,
  dpad_right: PS_DPAD_SHIFT,
  dpad_down: PS_DPAD_SHIFT,
  left_stick: [132, 152],
  back: [-92, -97],
  start: [92, -97],
  guide: [0, 142],
  touchpad: [54, -67],
};

const shift = ([x, y]: Point, [dx, dy]: Point = [0, 0]): Point => [x + dx, y + dy];

/** Where a control's binding badge sits in the layout. */
export function badgeAnchor(control: string, layout: Layout): Point | undefined {
  const base = XBOX_ANCHORS[control];
  if (!base) return undefined;
  return layout === "ps" ? shift(base, PS_ANCHOR_SHIFT[control]) : base;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number.isFinite(v) ? v : 0));

const XBOX_SHELL =
  "M300 150 C220 150 160 190 130 290 C95 410 70 560 110 630 C150 690 230 680 280 600 C320 540 350 500 410 500 " +
  "L707 500 C767 500 797 540 837 600 C887 680 967 690 1007 630 C1047 560 1022 410 987 290 C957 190 897 150 817 150 " +
  "C760 150 720 170 680 170 L437 170 C397 170 357 150 300 150 Z";
const PS_SHELL =
  "M290 140 C220 140 170 170 140 260 C100 390 60 560 100 640 C140 700 230 690 280 610 C320 545 360 520 420 520 " +
  "L697 520 C757 520 797 545 837 610 C887 690 977 700 1017 640 C1057 560 1017 390 977 260 C947 170 897 140 827 140 " +
  "L290 140 Z";

export function Controller(props: ControllerProps) {
  useLanguage();
  const layout = props.layout ?? deviceLayout(props.device);
  const ps = layout === "ps";
  const pressed = pressedControls(props.status);
  const axes = props.status?.axes ?? [];
  const axis = (i: number) => clamp(axes[i] ?? 0, -1, 1);
  const reported = props.device?.buttons ?? [];
  const showAll = props.showAllControls === true;
  const counts = props.bindingCounts ?? undefined;
  const showBadges = counts !== undefined && props.showBindingCounts !== false;
  const onSelect = props.onSelectControl ?? undefined;
  const pickOf = (control: string) =>
    controlPick(control, {
      bindingCounts: counts,
      selectedControl: props.selectedControl ?? undefined,
      canPick: onSelect !== undefined,
      showAllControls: showAll,
    });
  const title = (control: string) => translateText(TITLES[control]?.[ps ? 1 : 0] ?? layoutLabel(control, layout));

  /** A control's group: state classes, and focus and activation when it can be picked. */
  const control = (name: string, children: ReactNode, live = pressed.has(name)) => {
    const pick = pickOf(name);
    const classes = ["control", pick.bound && "bound", pick.selected && "selected", live && "pressed", pick.pickable && "pickable"];
    const activate = pick.pickable && onSelect ? () => onSelect(name) : undefined;
    return (
      <g
        key={name}
        className={classes.filter(Boolean).join(" ")}
        data-control={name}
        role={activate ? "button" : undefined}
        tabIndex={activate ? 0 : undefined}
        aria-label={activate ? title(name) : undefined}
        aria-pressed={activate ? pick.selected : undefined}
        onClick={activate}
        onKeyDown={
          activate
            ? (event: KeyboardEvent) => {
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  activate();
                }
              }
            : undefined
        }
      >
        <title>{title(name)}</title>
        {children}
      </g>
    );
  };

  const text = (label: string, [x, y]: Point, long = label.length > 1) => (
    <text x={x} y={y} className={long ? "label short" : "label"}>
      {label}
    </text>
  );

  const round = (name: string, at: Point, r: number, label: ReactNode) =>
    control(
      name,
      <>
        <circle cx={at[0]} cy={at[1]} r={r} className="cap" />
        {typeof label === "string" ? text(label, at) : label}
      </>,
    );

  const trigger = (name: "left_trigger" | "right_trigger", labelAt: Point, barFrom: Point, value: number) =>
    control(
      name,
      <>
        <rect x={labelAt[0] - 46} y={labelAt[1] - 30} width={92} height={46} rx={18} className="cap" />
        {text(ps ? (name === "left_trigger" ? "L2" : "R2") : name === "left_trigger" ? "LT" : "RT", [labelAt[0], labelAt[1] - 6])}
        <rect x={barFrom[0]} y={barFrom[1]} width={42} height={12} rx={6} className="bar-track" />
        <rect x={barFrom[0]} y={barFrom[1]} width={42 * clamp(value, 0, 1)} height={12} rx={6} className="bar-fill" />
      </>,
    );

  const bumper = (name: string, at: Point, label: string) =>
    control(
      name,
      <>
        <rect x={at[0] - 70} y={at[1] - 22} width={140} height={44} rx={22} className="cap" />
        {text(label, at)}
      </>,
    );

  const stick = (name: "left_stick" | "right_stick", at: Point, x: number, y: number, label: string) => {
    const knob: Point = [at[0] + x * 27, at[1] + 16 + y * 27];
    const click = pressed.has(name === "left_stick" ? "left_stick_click" : "right_stick_click");
    return control(
      name,
      <>
        <circle cx={at[0]} cy={at[1]} r={76} className="stick-base" />
        <circle cx={at[0]} cy={at[1]} r={64} className="stick-ring" />
        <circle cx={knob[0]} cy={knob[1] - 8} r={55} className="knob-ring" />
        <circle cx={knob[0]} cy={knob[1]} r={40} className={click ? "cap knob clicked" : "cap knob"} />
        {text(label, knob)}
      </>,
      click || Math.hypot(x, y) > 0.2,
    );
  };

  const dpadCentre = ps ? shift(DPAD_CENTRE, PS_DPAD_SHIFT) : DPAD_CENTRE;
  const dpadArm = (name: string, dx: number, dy: number) => {
    const [cx, cy] = dpadCentre;
    const horizontal = dx !== 0;
    const x = horizontal ? cx + (dx > 0 ? 22 : -72) : cx - 25;
    const y = horizontal ? cy - 25 : cy + (dy > 0 ? 22 : -72);
    const arrow = { dpad_up: "▲", dpad_down: "▼", dpad_left: "◀", dpad_right: "▶" }[name] ?? "";
    return control(
      name,
      <>
        <rect x={x} y={y} width={horizontal ? 50 : 50} height={50} rx={10} className="cap" />
        <text x={x + 25} y={y + 25} className="label arrow" aria-hidden="true">
          {arrow}
        </text>
      </>,
    );
  };

  const backAt = ps ? shift([482, 300], [-92, -97]) : ([482, 300] as Point);
  const startAt = ps ? shift([642, 300], [92, -97]) : ([642, 300] as Point);
  const guideAt: Point = ps ? [562, 342] : [562, 200];
  const touchPick = pickOf("touchpad");
  const touchShown = showsTouchpad({ layout, showAllControls: showAll, reported, pick: touchPick, pressed: pressed.has("touchpad") });

  const badges = showBadges
    ? Object.entries(counts ?? {}).flatMap(([name, count]) => {
        const at = badgeAnchor(name, layout);
        if (!at) return [];
        const width = badgeWidth(count);
        const pick = pickOf(name);
        const activate = pick.pickable && onSelect ? () => onSelect(name) : undefined;
        return [
          <g
            key={`badge-${name}`}
            className={`badge${pick.selected ? " selected" : ""}${activate ? " pickable" : ""}`}
            data-badge={name}
            onClick={activate}
          >
            <rect x={at[0] - width / 2} y={at[1] - 24} width={width} height={48} rx={24} />
            <text x={at[0]} y={at[1]} className="label">
              {count}
            </text>
          </g>,
        ];
      })
    : [];

  const extensions = extensionRow({
    reported,
    pressed,
    bindingCounts: counts,
    selectedControl: props.selectedControl ?? undefined,
    showAllControls: showAll,
  });
  const pickableView = onSelect !== undefined;

  return (
    <div className={`controller-view ${props.className ?? ""}`} data-layout={layout}>
      <svg
        viewBox="0 0 1117 700"
        className="controller-drawing"
        role={pickableView ? "group" : "img"}
        aria-label={pickableView ? translateText("选择手柄控件") : ps ? "PlayStation" : "Xbox"}
      >
        <path d={ps ? PS_SHELL : XBOX_SHELL} className="shell" />
        {trigger("left_trigger", [270, 46], [245, 55], axes[4] ?? 0)}
        {trigger("right_trigger", [860, 46], [837, 55], axes[5] ?? 0)}
        {bumper("left_shoulder", [270, 107], ps ? "L1" : "LB")}
        {bumper("right_shoulder", [860, 107], ps ? "R1" : "RB")}
        {touchShown &&
          control(
            "touchpad",
            ps ? (
              <>
                <rect x={427} y={150} width={270} height={119} rx={22} className="cap touch" />
                {text("TP", [562, 212])}
              </>
            ) : (
              <>
                <rect x={505} y={232} width={114} height={38} rx={12} className="cap touch" />
                {text("TP", [562, 251])}
              </>
            ),
          )}
        {dpadArm("dpad_up", 0, -1)}
        {dpadArm("dpad_down", 0, 1)}
        {dpadArm("dpad_left", -1, 0)}
        {dpadArm("dpad_right", 1, 0)}
        {round(
          "back",
          backAt,
          24,
          ps ? (
            "−"
          ) : (
            <g className="view-icon" aria-hidden="true">
              <rect x={backAt[0] - 11} y={backAt[1] - 9} width={14} height={11} rx={2} />
              <rect x={backAt[0] - 3} y={backAt[1] - 2} width={14} height={11} rx={2} />
            </g>
          ),
        )}
        {round("start", startAt, 24, "≡")}
        {round("guide", guideAt, 28, ps ? "PS" : "⌂")}
        {Object.entries(FACE).map(([name, face]) => round(name, face.at, 34.957, ps ? face.ps : face.xbox))}
        {stick("left_stick", ps ? [424, 450] : [292, 298], axis(0), axis(1), ps ? "L3" : "LS")}
        {stick("right_stick", [698, 450], axis(2), axis(3), ps ? "R3" : "RS")}
        {badges}
      </svg>
      {extensions.length > 0 && (
        <ul className="extension-row">
          {extensions.map((name) => {
            const pick = pickOf(name);
            const short = extensionButtons.find((b) => b.name === name)?.short ?? name;
            const label = layoutLabel(name, layout);
            const count = counts?.[name];
            const content = (
              <>
                <span translate="no">{short}</span>
                {showBadges && count !== undefined && <sup translate="no">{count}</sup>}
              </>
            );
            const classes = `extension${pressed.has(name) ? " pressed" : ""}${pick.selected ? " selected" : ""}${pick.bound ? " bound" : ""}`;
            return (
              <li key={name}>
                {pick.pickable && onSelect ? (
                  <button type="button" className={classes} title={label} aria-label={label} onClick={() => onSelect(name)}>
                    {content}
                  </button>
                ) : (
                  <span className={classes} title={label} aria-label={label} data-extension={name}>
                    {content}
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

/** The select of the button layout; a choice is stored and reaches every view at once. */
export function ControllerLayoutPicker() {
  useLanguage();
  const preference = useLayoutPreference();
  return (
    <label className="layout-picker">
      <span>按键布局</span>
      <select
        value={preference}
        onChange={(event) => {
          const value = event.currentTarget.value;
          storeLayoutPreference(value === "xbox" || value === "ps" ? value : "auto");
        }}
      >
        <option value="auto">跟随设备</option>
        <option value="xbox">Xbox</option>
        <option value="ps">PlayStation</option>
      </select>
    </label>
  );
}

export { readLayoutPreference };
export default Controller;
