// The layer tools of the editor's header and the dialog that manages layers: adding, naming,
// ordering and deleting layers, their activation, disabled inputs, the sections they override and
// the preview of which actions they replace.
import { useState } from "react";
import type { Layer, Profile } from "../bridge/types";
import { hasAnalogPart } from "../actions/model";
import { TRIGGER_NAMES } from "../actions/model";
import { translateText } from "../i18n/translate";
import type { ShellStore } from "../shell/store";
import { Dialog } from "../ui/Dialog";
import { inputChordLabel, outputChordLabel, splitChord } from "../vocab/inputs";
import { ChordEditor, FieldLabel, InputChooser, NumberEntry } from "./fields";
import {
  BASE_LAYER_NAME,
  LAYER_NAME_MAX,
  MAX_LAYERS,
  moveLayer,
  newLayer,
  OVERRIDE_SECTIONS,
  overridePreview,
  restoreInheritance,
  SECTION_NAMES,
  withThreshold,
} from "./layers";

const stickDirection = (part: string) => /^(left|right)_stick_(up|down|left|right|inner|outer)/.test(part);

/** Whether a layer's chord reads a trigger or a stick direction (and so has threshold fields). */
export function layerHasThreshold(input: string | undefined): boolean {
  return hasAnalogPart(input ?? "") || splitChord(input ?? "").some(stickDirection);
}

export function LayerPanel(props: { store: ShellStore; profile: Profile; editingLayer: string; blocked: boolean; activeLayers: readonly string[] }) {
  const { store, profile, editingLayer, blocked } = props;
  const layers = profile.layers ?? [];
  const layer = layers.find((l) => l.id === editingLayer);
  const [disableInput, setDisableInput] = useState("south");
  const setProfile = (next: Profile) => store.updateBase(() => next);
  const setLayer = (changed: Layer) => setProfile({ ...profile, layers: layers.map((l) => (l.id === changed.id ? changed : l)) });
  const at = layers.findIndex((l) => l.id === editingLayer);
  const preview = layer ? overridePreview(profile, layer.id) : [];
  const threshold = layer?.activation_threshold ?? 0.5;
  const hysteresis = layer?.activation_hysteresis ?? 0.1;
  return (
    <fieldset className="layer-panel" disabled={blocked}>
      <legend className="visually-hidden">配置层</legend>
      <div className="row">
        <button
          type="button"
          className="button"
          disabled={layers.length >= MAX_LAYERS}
          onClick={() => {
            const created = newLayer(translateText("新配置层"));
            setProfile({ ...profile, layers: [...layers, created] });
            store.setEditingLayer(created.id);
          }}
        >
          添加配置层
        </button>
        <span className="muted">正在编辑：</span>
        <strong translate="no">{layer ? (layer.name ?? "") : translateText(BASE_LAYER_NAME)}</strong>
      </div>
      {layer && (
        <div className="row">
          <label className="field-label" htmlFor="layer-name">
            配置层名称
          </label>
          <input
            id="layer-name"
            className="text-entry"
            maxLength={LAYER_NAME_MAX}
            value={layer.name ?? ""}
            onChange={(event) => setLayer({ ...layer, name: event.target.value })}
          />
          <button
            type="button"
            className="button danger"
            onClick={() => {
              setProfile({ ...profile, layers: layers.filter((l) => l.id !== layer.id) });
              store.setEditingLayer("");
            }}
          >
            删除配置层
          </button>
        </div>
      )}
      <div className="panel-block">
        <FieldLabel label="返回基础层" />
        <InputChooser
          label="返回基础层"
          store={store}
          value={profile.layer_reset_input ?? ""}
          noneLabel="不设置"
          onChange={(value) => setProfile({ ...profile, layer_reset_input: value === "" ? null : value })}
        />
        <p className="hint">关闭所有操作层；仍按住的启用输入需先松开再按。此按键原有的动作映射仍会执行。</p>
      </div>
      {layer && (
        <>
          <p className="hint">这里只编辑此层的覆盖项，不会立即启用该层。体感、摇杆页面的修改同样写入当前层；输出设备由基础层决定。</p>
          <ChordEditor store={store} value={layer.input ?? ""} onChange={(input) => setLayer({ ...layer, input })} />
          <div className="panel-block">
            <FieldLabel label="层启用方式" />
            <div className="segmented" role="group" aria-label="层启用方式">
              {(
                [
                  ["hold", "按住启用，松开恢复"],
                  ["toggle", "按一下开启，再按一下关闭"],
                ] as const
              ).map(([mode, label]) => (
                <button
                  key={mode}
                  type="button"
                  className="button"
                  aria-pressed={(layer.activation_mode ?? "hold") === mode}
                  onClick={() => setLayer({ ...layer, activation_mode: mode })}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
          <div className="panel-block">
            <FieldLabel label="关闭此层" />
            <InputChooser
              label="关闭此层"
              store={store}
              value={layer.exit_input ?? ""}
              noneLabel="不设置"
              onChange={(value) => setLayer({ ...layer, exit_input: value === "" ? null : value })}
            />
            {layer.activation_mode === "toggle" && <p className="hint">停止映射、断连或开始录入会清除层开关。重连时已按住的输入需先松开再按。</p>}
          </div>
          {layerHasThreshold(layer.input) && (
            <div className="panel-grid">
              <div className="panel-block">
                <FieldLabel label="层触发阈值" />
                <NumberEntry label="层触发阈值" value={threshold} min={0.05} max={0.95} step={0.05} onChange={(value) => setLayer(withThreshold(layer, value))} />
              </div>
              <div className="panel-block">
                <FieldLabel label="层释放回差" />
                <NumberEntry
                  label="层释放回差"
                  value={hysteresis}
                  min={0}
                  max={Math.min(0.3, threshold - 0.01)}
                  step={0.01}
                  onChange={(value) => setLayer({ ...layer, activation_hysteresis: value })}
                />
              </div>
            </div>
          )}
          <div className="row">
            <button type="button" className="button" disabled={at <= 0} onClick={() => setProfile(moveLayer(profile, layer.id, -1))}>
              降低层优先级
            </button>
            <button type="button" className="button" disabled={at >= layers.length - 1} onClick={() => setProfile(moveLayer(profile, layer.id, 1))}>
              提高层优先级
            </button>
          </div>
          <div className="row">
            {OVERRIDE_SECTIONS.filter((section) => layer.settings && section in layer.settings).map((section) => (
              <button key={section} type="button" className="button small" onClick={() => setLayer(restoreInheritance(layer, section))}>
                <span translate="no">{translateText("恢复继承：") + translateText(SECTION_NAMES[section] ?? section)}</span>
              </button>
            ))}
          </div>
          <p className="hint">此层动作会覆盖相同手柄输入在基础层的所有触发方式，其余动作继续继承。删除此层动作即恢复继承。</p>
          <div className="panel-block">
            <FieldLabel label="禁用继承的手柄输入" />
            <div className="row">
              <InputChooser label="禁用继承的手柄输入" store={store} value={disableInput} onChange={setDisableInput} />
              <button
                type="button"
                className="button"
                disabled={(layer.disabled_inputs ?? []).includes(disableInput) || disableInput === ""}
                onClick={() => setLayer({ ...layer, disabled_inputs: [...(layer.disabled_inputs ?? []), disableInput] })}
              >
                在此层禁用
              </button>
            </div>
            <div className="row">
              {(layer.disabled_inputs ?? []).map((input) => (
                <button
                  key={input}
                  type="button"
                  className="button small"
                  onClick={() => setLayer({ ...layer, disabled_inputs: (layer.disabled_inputs ?? []).filter((i) => i !== input) })}
                >
                  <span translate="no">{translateText("恢复输入：") + inputChordLabel(input)}</span>
                </button>
              ))}
            </div>
          </div>
          <div className="panel-block">
            <h3 className="block-title" translate="no">
              {translateText("层覆盖预览 · ") + String(preview.length)}
            </h3>
            <p className="hint">下列覆盖在对应层同时启用时生效。同一输入的短按、长按、双击会一起被覆盖。</p>
            {preview.length === 0 ? (
              <p className="muted">此层没有相同输入的动作覆盖。</p>
            ) : (
              <ul className="preview-list">
                {preview.map((entry, i) => (
                  <li key={i} translate="no">
                    <span className="tag">{translateText(entry.kind)}</span> {entry.source === BASE_LAYER_NAME ? translateText(entry.source) : entry.source} ·{" "}
                    {entry.action.name ?? ""} · {inputChordLabel(entry.action.input)} · {translateText(TRIGGER_NAMES[entry.action.trigger ?? "down"])} ·{" "}
                    {outputChordLabel(entry.action.output ?? "")}
                  </li>
                ))}
              </ul>
            )}
            {layer.settings && "gamepad_bindings" in layer.settings && <p className="hint">此层会整体替换虚拟手柄映射列表。</p>}
          </div>
        </>
      )}
      <p className="muted" translate="no">
        {translateText("当前运行层：") + (props.activeLayers.length > 0 ? props.activeLayers.join(" + ") : translateText(BASE_LAYER_NAME))}
      </p>
    </fieldset>
  );
}

export function LayerDialog(props: { store: ShellStore; profile: Profile; editingLayer: string; blocked: boolean; activeLayers: readonly string[]; onClose(): void }) {
  const blank = (props.profile.layers ?? []).some((layer) => (layer.name ?? "").trim() === "");
  return (
    <Dialog
      title="管理配置层"
      className="wide"
      description="配置层与当前配置一起保存。选择编辑层不会立即启用它，游戏中由按住或切换输入控制。"
      onClose={() => {
        if (!blank) props.onClose();
      }}
      actions={
        <button type="button" className="button primary" disabled={blank} onClick={props.onClose}>
          完成
        </button>
      }
    >
      <LayerPanel {...props} />
    </Dialog>
  );
}
