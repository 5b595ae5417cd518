// The "触控" tab: touchpad pass-through to a virtual DualSense, the touchpad mouse, the swipe
// explanation and the live touch preview of the physical and virtual touchpads.
import type { Finger } from "../bridge/types";
import { Section } from "../editor/fields";
import { NumberField, SwitchField } from "../motion/controls";
import { useTabEnv } from "../motion/env";
import { num, obj } from "../motion/model";
import type { PageProps } from "../ui/MainWindow";
import { padTouchPoint, setTouchPassthrough, STICK_RANGES, TOUCHPAD_DEFAULT } from "./model";

function Surface(props: { points: { x: number; y: number }[]; pressed?: boolean; empty: string }) {
  return (
    <div className="touch-surface">
      <svg viewBox="0 0 160 80" aria-hidden="true">
        <rect x="1" y="1" width="158" height="78" rx="10" className={props.pressed ? "touch-pad pressed" : "touch-pad"} />
        {props.points.map((p, i) => (
          <circle key={i} cx={4 + p.x * 152} cy={4 + p.y * 72} r="6" className="touch-point" />
        ))}
      </svg>
      <span className="hint">{props.pressed ? "触摸板按下" : props.points.length === 0 ? props.empty : ""}</span>
    </div>
  );
}

export function TouchTab(props: PageProps) {
  const env = useTabEnv(props);
  const { view, status, device } = env;
  const touchpad: Record<string, unknown> = { ...TOUCHPAD_DEFAULT, ...obj(view.touchpad) };
  const dualsense = env.target === "dualsense";
  const passthrough = dualsense && touchpad.passthrough === true;
  const surfaces = Math.min(2, Math.max(1, device?.touchpads ?? 1));
  const touches = (status?.touches ?? []) as Finger[][];
  const pad = status?.output_preview?.pad as { touches?: { active?: boolean; x: number; y: number }[]; touchpad_click?: boolean } | null | undefined;
  return (
    <div className="settings-tab touch-tab">
      <Section id="touch-general" title="触控设置">
        {dualsense && (
          <>
            <SwitchField env={env} label="触摸板透传" path="touchpad.passthrough" onChange={(on, p) => setTouchPassthrough(p, on)} />
            <p className="hint">将双指触点和触摸板按下直接发送至虚拟 DualSense。透传期间暂停触摸板鼠标与触控动作。</p>
          </>
        )}
        {!passthrough && (
          <>
            <SwitchField env={env} label="启用触摸板鼠标" path="touchpad.enabled" />
            <p className="hint">单指移动光标，双指滚动。单指轻点为左键，双指轻点为右键，按住触摸板可拖动。双触摸板使用左板滚动、右板移动，双板同时按下为中键。</p>
            {touchpad.enabled === true && (
              <>
                <NumberField env={env} label="触摸板指针速度" path="touchpad.pointer_speed" range={STICK_RANGES.touch_speed} fallback={num(touchpad.pointer_speed, 1)} />
                <NumberField env={env} label="触摸板滚动速度" path="touchpad.scroll_speed" range={STICK_RANGES.touch_speed} fallback={num(touchpad.scroll_speed, 1)} />
                <SwitchField env={env} label="自然滚动" path="touchpad.natural_scroll" fallback={true} />
              </>
            )}
            <details className="subsection">
              <summary>触摸板方向手势</summary>
              <p className="hint">沿主要方向滑过触摸板约 18% 后，该方向保持按下，直到手指离开。两指或两块触摸板朝同一方向滑动时合并为一次滑动。</p>
            </details>
          </>
        )}
        <h4>实时触摸预览</h4>
        <div className="touch-preview row">
          {Array.from({ length: surfaces }, (_, s) => (
            <Surface key={s} empty="无触点" points={(touches[s] ?? []).filter((f) => f.active).map((f) => ({ x: f.x, y: f.y }))} />
          ))}
          {passthrough &&
            (pad ? (
              <Surface
                empty="无触点"
                pressed={pad.touchpad_click === true}
                points={(pad.touches ?? []).filter((t) => t.active !== false).map((t) => {
                  const point = padTouchPoint(t.x, t.y);
                  return { x: point.fx, y: point.fy };
                })}
              />
            ) : (
              <span className="hint">等待映射输出</span>
            ))}
        </div>
      </Section>
    </div>
  );
}
