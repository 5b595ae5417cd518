// The feedback dialog ("游戏震动与灯光"): rumble and light-bar feedback, native DualSense feedback
// and the experimental voice-coil haptics (both on the base profile only), and the selected
// device's abilities and live feedback state.
import type { Profile } from "../bridge/types";
import { Field, NumberEntry } from "../editor/fields";
import { translateText } from "../i18n/translate";
import { Switch, SwitchField } from "../motion/controls";
import { useTabEnv } from "../motion/env";
import { Dialog } from "../ui/Dialog";
import type { PageProps } from "../ui/MainWindow";
import { feedback, HAPTICS_STATES, HAPTICS_STOPPED, nativeOn, setAudioHaptics, setNativeFeedback, STICK_RANGES } from "./model";

export function FeedbackDialog(props: PageProps & { disabled: boolean; onClose(): void }) {
  const env = useTabEnv(props);
  const { view, base, store, status, device } = env;
  const fb = feedback(view);
  const baseFb = feedback(base);
  const dualsense = env.target === "dualsense";
  const native = nativeOn(dualsense ? baseFb : fb);
  const gain = STICK_RANGES.gain;
  const updateBase = (edit: (p: Profile) => void) => store.updateBase((p) => void edit(p));
  const live = (status?.feedback ?? null) as { active?: boolean; awaiting_new_command?: boolean; rumble?: number[]; haptics?: { state?: string; error?: string | null; received_frames?: number; sent_packets?: number; queued_ms?: number } } | null;
  const haptics = live?.haptics;
  const number = (label: string, key: string, onBase = false) => (
    <Field label={label} unit={gain.unit} paths={[`feedback.${key}`]}>
      <NumberEntry
        label={label}
        value={typeof (onBase ? baseFb : fb)[key] === "number" ? ((onBase ? baseFb : fb)[key] as number) : gain.default}
        min={gain.min}
        max={gain.max}
        step={gain.step}
        disabled={props.disabled}
        onChange={(v) =>
          (onBase ? updateBase : env.update)((p) => {
            const record = (p.feedback ??= {}) as Record<string, unknown>;
            record[key] = v;
          })
        }
      />
    </Field>
  );
  return (
    <Dialog title="游戏震动与灯光" onClose={props.onClose} className="feedback-dialog">
      <fieldset className="settings-group" disabled={props.disabled}>
        {dualsense && (
          <Field label="DualSense 原生反馈" paths={["feedback.dualsense_bt_haptics", "feedback.dualsense_triggers", "feedback.dualsense_speaker"]}>
            <Switch label="DualSense 原生反馈" checked={native} disabled={env.layered} onChange={(on) => updateBase((p) => setNativeFeedback(p, on))} />
          </Field>
        )}
        {dualsense && native ? (
          number("音圈触觉强度", "audio_haptics_gain", true)
        ) : (
          <>
            <SwitchField env={env} label="回传普通游戏震动" path="feedback.rumble_enabled" fallback={true} />
            {number("普通震动强度", "rumble_gain")}
          </>
        )}
        <SwitchField env={env} label="回传游戏灯光" path="feedback.lightbar_enabled" fallback={true} />
        {dualsense && (
          <>
            <Field label="APEX 6 Pro 音圈触觉（实验性）" paths={["feedback.audio_haptics_enabled"]}>
              <Switch label="APEX 6 Pro 音圈触觉（实验性）" checked={baseFb.audio_haptics_enabled === true} disabled={env.layered} onChange={(on) => updateBase((p) => setAudioHaptics(p, on))} />
            </Field>
            {baseFb.audio_haptics_enabled === true && (
              <>
                {!native && number("音圈触觉强度", "audio_haptics_gain", true)}
                <p className="hint" role="status">
                  {translateText(HAPTICS_STATES[haptics?.state ?? ""] ?? HAPTICS_STOPPED)}
                  {haptics?.error ? ` · ${haptics.error}` : ""}
                </p>
                {haptics && (
                  <p className="hint" translate="no">
                    {translateText("接收音频帧：{0} · 发送波形包：{1} · 缓冲：{2} ms")
                      .replace("{0}", String(haptics.received_frames ?? 0))
                      .replace("{1}", String(haptics.sent_packets ?? 0))
                      .replace("{2}", String(haptics.queued_ms ?? 0))}
                  </p>
                )}
              </>
            )}
          </>
        )}
      </fieldset>
      <div className="feedback-device">
        {device && (
          <p className="hint">
            <span>{device.rumble ? "支持震动" : "未报告震动支持"}</span>
            {" · "}
            <span>{device.lightbar ? "支持灯光" : "未报告灯光支持"}</span>
          </p>
        )}
        {env.target === "none" && <p className="hint">选择虚拟手柄输出后，游戏反馈回传才会运行。</p>}
        {live?.active && (
          <p className="hint" translate="no">
            {`${translateText(live.awaiting_new_command ? "等待新的游戏反馈" : "正在回传游戏反馈")} · ${(live.rumble ?? [0, 0]).map((v) => `${Math.round(v * 100)}%`).join(" / ")}`}
          </p>
        )}
      </div>
    </Dialog>
  );
}
