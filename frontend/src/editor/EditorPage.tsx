// The games page: the profile editor's frame with its header (name, output device, layer tools,
// the profile tools menu), the five tabs with their notices, and the tab panel. Every edit goes
// through the shell's update function; a palette request is located once its tab is drawn.
import { exportProfile, openCreating } from "../library/ops";
import "./editor.css";
import { useEffect, useMemo, useRef, useState } from "react";
import { ActionsTab } from "../actions/ActionsTab";
import { engineActive } from "../shell/derived";
import type { GameTab } from "../shell/store";
import { translateText } from "../i18n/translate";
import { DropMenu } from "../ui/DropMenu";
import type { PageProps } from "../ui/MainWindow";
import { type EditorEnv, EditorContext, Section } from "./fields";
import { effectiveProfile, findLayer, restoreInProfile, BASE_LAYER_NAME } from "./layers";
import { LayerDialog } from "./LayerPanel";
import { type FieldCandidate, LOCATED_NOTICE, pickTarget, revealTarget, type SectionCandidate } from "./locate";
import { changeOutputDevice, disabledOutputs, OUTPUT_CHOICES, PASS_THROUGH_TITLE, usesPassThrough, vigemServes } from "./output-device";
import { MAIN_SECTIONS } from "./catalogue";
import { MotionTab } from "../motion/MotionTab";
import { FeedbackDialog } from "../sticks/FeedbackDialog";
import { SticksTab } from "../sticks/SticksTab";
import { TouchTab } from "../sticks/TouchTab";
import { TriggersTab } from "../sticks/TriggersTab";

export const TABS: readonly [GameTab, string][] = [
  ["actions", "动作映射"],
  ["motion", "体感"],
  ["sticks", "摇杆"],
  ["triggers", "扳机"],
  ["touch", "触控"],
];

const SECTION_TITLES: Partial<Record<GameTab, string>> = {
  motion: "体感",
  sticks: "拨动／转动",
  triggers: "扳机",
  touch: "触控设置",
};

/** Views of the settings tabs. */
export const settingsTabs: Partial<Record<Exclude<GameTab, "actions">, (props: PageProps) => JSX.Element>> = {
  motion: MotionTab,
  sticks: SticksTab,
  triggers: TriggersTab,
  touch: TouchTab,
};

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function ancestors(element: Element): string[] {
  const ids: string[] = [];
  for (let at = element.parentElement; at; at = at.parentElement) if (at instanceof HTMLElement && at.dataset.section) ids.push(at.dataset.section);
  return ids;
}

export function EditorPage(props: PageProps) {
  const { store, state } = props;
  const draft = state.draft!;
  const base = draft.profile;
  const layer = state.editingLayer === "" ? undefined : findLayer(base, state.editingLayer);
  const view = useMemo(() => effectiveProfile(base, state.editingLayer), [base, state.editingLayer]);
  const status = state.snapshot?.status;
  const measuring = store.measuring;
  const capturing = store.capturing;
  const blocked = state.busy || store.calibrating || measuring;
  const [layersOpen, setLayersOpen] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [notice, setNotice] = useState<string>();
  const [touchOnly, setTouchOnly] = useState(false);
  const panelRef = useRef<HTMLDivElement>(null);
  const emittingThis = status?.emitting === true && status.profile_id === draft.id && engineActive(status);
  const activeLayers = (status?.active_layers as string[] | undefined) ?? [];
  const vigem = vigemServes(state.workspace?.settings);
  const offTargets = disabledOutputs(base, vigem);
  const headerLocked = blocked || layer !== undefined || capturing;
  const tab = state.gameTab;
  const env: EditorEnv = {
    store,
    layer,
    blocked: blocked || capturing,
    restore: (paths) => store.updateBase((profile) => restoreInProfile(profile, state.editingLayer, paths)),
  };

  const request = state.settingRequest;
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  useEffect(() => {
    if (!request || request.tab !== tab) return;
    // The request is cleared at once; the search runs once the tab has drawn.
    store.clearSettingRequest();
    void (async () => {
      await frame();
      await frame();
      const panel = panelRef.current;
      if (!alive.current || !panel) return;
      const fields: FieldCandidate<HTMLElement>[] = [...panel.querySelectorAll<HTMLElement>("[data-setting-paths]")].map((element) => ({
        element,
        paths: (element.dataset.settingPaths ?? "").split(" "),
        sections: ancestors(element),
      }));
      const sections: SectionCandidate<HTMLElement>[] = [...panel.querySelectorAll<HTMLElement>("[data-section]")].map((element) => ({
        element,
        id: element.dataset.section ?? "",
      }));
      const found = pickTarget(request, fields, sections);
      if (!found) return;
      for (let at: HTMLElement | null = found.element; at; at = at.parentElement) if (at instanceof HTMLDetailsElement) at.open = true;
      setNotice(found.sectionOnly ? translateText(LOCATED_NOTICE).replace("{0}", translateText(request.label)) : undefined);
      await frame();
      if (alive.current && found.element.isConnected) revealTarget(found.element, found.sectionOnly);
    })();
  }, [request, tab, store]);

  const settingsLocked = blocked || capturing || status?.binding_capture === true;
  const SettingsView = tab === "actions" ? undefined : settingsTabs[tab];

  return (
    <EditorContext.Provider value={env}>
      <div className="editor">
        <header className="editor-header card">
          <div className="editor-title-row">
            <h2>游戏配置与输出</h2>
            <div className="row layer-tools">
              {(base.layers ?? []).length > 0 && emittingThis && (
                <span className="muted" translate="no">
                  {translateText("运行：") + (activeLayers.length > 0 ? activeLayers.join(" + ") : translateText(BASE_LAYER_NAME))}
                </span>
              )}
              <label className="field-label" htmlFor="editing-layer">
                编辑层
              </label>
              <select
                id="editing-layer"
                value={state.editingLayer}
                disabled={blocked || capturing}
                onChange={(event) => store.setEditingLayer(event.target.value)}
              >
                <option value="">基础层</option>
                {(base.layers ?? []).map((l) => (
                  <option key={l.id} value={l.id} translate="no">
                    {l.name ?? ""}
                  </option>
                ))}
              </select>
              <button type="button" className="button" disabled={blocked} onClick={() => setLayersOpen(true)}>
                {(base.layers ?? []).length === 0 ? "配置层" : "管理配置层"}
              </button>
              <DropMenu label="配置工具">
                <button type="button" className="menu-item" onClick={() => setFeedbackOpen(true)}>
                  震动与灯光
                </button>
                <button type="button" className="menu-item" disabled={blocked} onClick={() => openCreating(store, { kind: "textImport" })}>
                  导入文本配置
                </button>
                <button type="button" className="menu-item" disabled={blocked} onClick={() => state.draft && void exportProfile(store, state.draft)}>
                  导出配置
                </button>
                <button type="button" className="menu-item" onClick={() => store.navigate("profiles")}>
                  配置库
                </button>
                <button
                  type="button"
                  className="menu-item"
                  onClick={() => void store.runner.run(() => store.bridge!.invoke("open_location", { kind: "profiles" }))}
                >
                  配置文件夹
                </button>
              </DropMenu>
            </div>
          </div>
          <div className="editor-fields">
            <label className="stacked">
              <span className="field-label">配置名称</span>
              <input
                className="text-entry"
                maxLength={100}
                required
                aria-invalid={base.name.trim() === "" || undefined}
                aria-describedby={base.name.trim() === "" ? "profile-name-error" : undefined}
                value={base.name}
                translate="no"
                disabled={headerLocked}
                onChange={(event) => {
                  const name = event.target.value;
                  store.updateBase((profile) => void (profile.name = name));
                }}
              />
              {/* The profile check refuses a blank name on save; it is marked where it is typed. */}
              {base.name.trim() === "" && (
                <span className="field-error" id="profile-name-error" role="alert">
                  配置名需为 1–100 个字符
                </span>
              )}
            </label>
            <label className="stacked">
              <span className="field-label">输出方式</span>
              <select
                value={base.virtual_gamepad ?? "none"}
                disabled={headerLocked}
                title={usesPassThrough(base) ? PASS_THROUGH_TITLE : undefined}
                onChange={(event) => {
                  const target = event.target.value;
                  store.updateBase((profile) => changeOutputDevice(profile, target));
                }}
              >
                {OUTPUT_CHOICES.map(([value, label]) => (
                  <option key={value} value={value} disabled={offTargets.has(value)}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
          </div>
          <nav className="tabs" role="tablist" data-nav-zone="game-tabs">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                className="tab"
                data-capture-cancel
                aria-selected={tab === id}
                disabled={state.busy || store.calibrating || (measuring && tab !== id)}
                onClick={() => {
                  setTouchOnly(false);
                  store.navigate("games", id);
                }}
              >
                {label}
              </button>
            ))}
          </nav>
        </header>
        {tab === "actions" && (
          <p className="note">{(base.virtual_gamepad ?? "none") !== "none" ? "在动作映射中编辑虚拟手柄按键，可填入标准布局。" : "用手柄操作游戏中的键盘与鼠标动作。"}</p>
        )}
        {measuring && (
          <div className="note row">
            <span>正在进行游戏内测量，结束或取消后可继续编辑。</span>
            <button
              type="button"
              className="button small"
              onClick={() =>
                void store.runner.run(() =>
                  store.bridge!.invoke("open_calibration_window", {
                    profileId: draft.id,
                    theme: document.documentElement.dataset.theme === "light" ? "light" : "dark",
                  }),
                )
              }
            >
              返回校准悬浮窗
            </button>
          </div>
        )}
        {(base.virtual_gamepad ?? "none") === "none" && base.gyro?.enabled && base.gyro.output === "right_stick" && (
          <p className="note error">当前体感使用虚拟右摇杆。请为游戏配置选择虚拟手柄，或在「体感」改用鼠标输出。</p>
        )}
        {notice && (
          <div className="note row located-notice" role="status">
            <span>{notice}</span>
            <button type="button" className="button small" onClick={() => setNotice(undefined)}>
              关闭提示
            </button>
          </div>
        )}
        <div className="game-panel" data-nav-zone="game-panel" ref={panelRef} key={state.editingLayer}>
          {tab === "actions" ? (
            <ActionsTab {...props} view={view} base={base} layer={layer} blocked={blocked} touchOnly={touchOnly} onLeaveTouch={() => setTouchOnly(false)} />
          ) : (
            <fieldset className="settings-group" disabled={settingsLocked}>
              {tab === "touch" && (
                <div className="row">
                  <button
                    type="button"
                    className="button"
                    onClick={() => {
                      store.navigate("games", "actions");
                      setTouchOnly(true);
                    }}
                  >
                    查看触控绑定
                  </button>
                  {base.virtual_gamepad === "dualshock_4" && <span className="hint">虚拟 DualShock 4 的触摸板按键可在动作映射中绑定。</span>}
                </div>
              )}
              {SettingsView ? (
                <SettingsView {...props} />
              ) : (
                <Section id={MAIN_SECTIONS[tab] ?? tab} title={SECTION_TITLES[tab] ?? ""}>
                  {null}
                </Section>
              )}
            </fieldset>
          )}
        </div>
        {feedbackOpen && <FeedbackDialog {...props} disabled={settingsLocked} onClose={() => setFeedbackOpen(false)} />}
        {layersOpen && (
          <LayerDialog
            store={store}
            profile={base}
            editingLayer={state.editingLayer}
            blocked={blocked}
            activeLayers={activeLayers}
            onClose={() => setLayersOpen(false)}
          />
        )}
      </div>
    </EditorContext.Provider>
  );
}
