// "悬浮显示与录制": the desktop controller overlay and the streaming page. Every choice saves
// the whole overlay record with the change.
import "./panels.css";
import { useEffect, useState } from "react";
import { errorText } from "../bridge/client";
import type { ControllerOverlaySettings, OverlayContent, OverlayPosition } from "../bridge/types";
import { useLanguage } from "../i18n/language";
import { translateText } from "../i18n/translate";
import type { ShellState, ShellStore } from "../shell/store";
import { type DisplayMode, displayMode, displayModes, opacityChoices, overlaySettings, sizeChoices, withDisplayMode } from "./settings-values";

const CONTENTS: { value: OverlayContent; label: string }[] = [
  { value: "key_mouse", label: "键鼠输出" },
  { value: "controller", label: "三维手柄" },
  { value: "both", label: "手柄和键鼠" },
];
const POSITIONS: { value: OverlayPosition; label: string }[] = [
  { value: "top_left", label: "左上角" },
  { value: "top_right", label: "右上角" },
  { value: "bottom_left", label: "左下角" },
  { value: "bottom_right", label: "右下角" },
];

interface Display {
  name: string;
  width: number;
  height: number;
}

interface SelectOption {
  value: string;
  label: string;
  /** A value shown as it is, not an interface text. */
  name?: boolean;
}

function SelectField(props: { label: string; value: string; disabled: boolean; options: readonly SelectOption[]; onChange(value: string): void }) {
  return (
    <label className="field">
      <span>{props.label}</span>
      <select className="field-select" value={props.value} disabled={props.disabled} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {props.options.map((o) => (
          <option key={o.value} value={o.value} translate={o.name ? "no" : undefined}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function OverlayPanel({ store, state }: { store: ShellStore; state: ShellState }) {
  useLanguage();
  const settings = overlaySettings(state.workspace?.settings.controller_overlay);
  const [displays, setDisplays] = useState<Display[]>([]);
  const [source, setSource] = useState<{ url: string; size: [number, number] }>();
  const [sourceError, setSourceError] = useState<string>();
  const [copied, setCopied] = useState(false);
  const bridge = store.bridge;
  const mode = displayMode(settings);

  useEffect(() => {
    if (!bridge) return;
    let open = true;
    bridge.invoke("controller_overlay_displays").then(
      (list) => open && Array.isArray(list) && setDisplays(list),
      () => undefined,
    );
    return () => {
      open = false;
    };
  }, [bridge]);

  useEffect(() => {
    if (!bridge || !settings.obs_enabled) {
      setSource(undefined);
      setSourceError(undefined);
      return;
    }
    let open = true;
    bridge.invoke("obs_source_info", { copy: false }).then(
      (info) => {
        if (!open) return;
        setSource(info);
        setSourceError(undefined);
      },
      (error) => open && setSourceError(errorText(error)),
    );
    return () => {
      open = false;
    };
  }, [bridge, settings.obs_enabled, settings.width, settings.content]);

  const save = (next: ControllerOverlaySettings) => void store.saveSettings({ controller_overlay: next });
  const change = <K extends keyof ControllerOverlaySettings>(key: K, value: ControllerOverlaySettings[K]) =>
    save({ ...settings, [key]: value });
  const disabled = state.busy || !state.workspace;
  const anyOutput = settings.enabled || settings.obs_enabled;
  const monitorListed = settings.monitor === null || displays.some((d) => d.name === settings.monitor);

  return (
    <section className="card overlay-panel" aria-label="悬浮显示与录制">
      <h2>悬浮显示与录制</h2>
      <div className="panel-grid">
        <SelectField
          label="显示方式"
          value={mode}
          disabled={disabled}
          options={displayModes}
          onChange={(value) => save(withDisplayMode(settings, value as DisplayMode))}
        />
        <SelectField
          label="显示内容"
          value={settings.content ?? "controller"}
          disabled={disabled}
          options={CONTENTS}
          onChange={(value) => change("content", value as OverlayContent)}
        />
        {anyOutput && settings.enabled && (
          <SelectField
            label="显示器"
            value={settings.monitor ?? ""}
            disabled={disabled}
            options={[
              { value: "", label: "主显示器" },
              ...displays.map((d, i) => ({ value: d.name, label: `${i + 1} · ${d.width} × ${d.height}`, name: true })),
              ...(monitorListed ? [] : [{ value: settings.monitor ?? "", label: "上次使用的显示器（暂不可用）" }]),
            ]}
            onChange={(value) => change("monitor", value === "" ? null : value)}
          />
        )}
        {anyOutput && settings.enabled && (
          <SelectField
            label="位置"
            value={settings.position}
            disabled={disabled}
            options={POSITIONS}
            onChange={(value) => change("position", value as OverlayPosition)}
          />
        )}
        {anyOutput && (
          <SelectField
            label="大小"
            value={String(settings.width)}
            disabled={disabled}
            options={sizeChoices(settings.width).map((w) => ({ value: String(w), label: `${w} px`, name: true }))}
            onChange={(value) => change("width", Number(value))}
          />
        )}
        {anyOutput && (
          <SelectField
            label="不透明度"
            value={String(settings.opacity)}
            disabled={disabled}
            options={opacityChoices(settings.opacity).map((o) => ({ value: String(o), label: `${o}%`, name: true }))}
            onChange={(value) => change("opacity", Number(value))}
          />
        )}
        {anyOutput && settings.content !== "key_mouse" && (
          <label className="check">
            <input
              type="checkbox"
              checked={settings.follow_motion}
              disabled={disabled}
              onChange={(e) => change("follow_motion", e.currentTarget.checked)}
            />
            <span>跟随手柄姿态</span>
          </label>
        )}
      </div>
      {anyOutput && settings.content !== "controller" && (
        <p className="muted small">启动映射后，亮色表示按住，淡色表示刚松开。鼠标轨迹显示最近 300 毫秒的相对位移。</p>
      )}
      {settings.enabled && <p className="muted small">桌面悬浮窗置顶并允许鼠标穿透，适合在无边框游戏中校对。</p>}
      {settings.obs_enabled && (
        <div className="obs-source">
          <label className="field wide">
            <span>OBS 浏览器源地址</span>
            <div className="row">
              <input
                className="field-input"
                readOnly
                value={source?.url ?? ""}
                onFocus={(e) => e.currentTarget.select()}
                aria-label="OBS 浏览器源地址"
              />
              <button
                type="button"
                className="button"
                disabled={!bridge}
                onClick={() =>
                  bridge?.invoke("obs_source_info", { copy: true }).then(
                    (info) => {
                      setSource(info);
                      setCopied(true);
                    },
                    (error) => setSourceError(errorText(error)),
                  )
                }
              >
                复制地址
              </button>
              {copied && <span className="muted">已复制地址</span>}
            </div>
          </label>
          <p className="muted small">在 OBS「来源」中添加「浏览器」，粘贴地址，并将它放在游戏画面上方。</p>
          {source && (
            <p className="muted small" translate="no">
              {`${translateText("建议源尺寸 ")}${source.size[0]} × ${source.size[1]} px`}
            </p>
          )}
          {sourceError && <p className="note error">{sourceError}</p>}
        </div>
      )}
    </section>
  );
}
