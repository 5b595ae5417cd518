// The main window's frame: toolbar, page area and footer with the pending bar, the gamepad hint
// and the status bar. Pages and shell dialogs come from the two tables below; a page or dialog
// whose view is not built yet has no entry.
import { type ReactNode, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { pageBridge } from "../bridge/client";
import { useLanguage } from "../i18n/language";
import { translateText } from "../i18n/translate";
import { errorToastHeldBack, isWaiting, outputState, usableControllerCount } from "../shell/derived";
import { type Page, type ShellDialog, type ShellState, ShellStore } from "../shell/store";
import { DevicesRoute } from "../devices/route";
import { EditorPage } from "../editor/EditorPage";
import { connectCatalogue } from "../editor/register";
import { Workbench } from "../workbench/Workbench";
import { FillDialogs } from "../batch/FillDialogs";
import { useFillSession } from "../batch/session";
import { LibraryDialogs } from "../library/LibraryDialogs";
import { LibraryPage } from "../library/LibraryPage";
import { openCreating } from "../library/ops";
import { pickerLabel, ProfilePicker } from "../library/ProfilePicker";
import "../library/library.css";
import { ComponentGuide, ComponentNotice } from "../settings/ComponentGuide";
import { SettingsPage } from "../settings/SettingsPage";
import { useUpdates } from "../settings/UpdatePanel";
import { SwitchingPage } from "../switching/SwitchingPage";
import {
  CommandPalette,
  HelpDialog,
  PAGE_LABELS,
  paletteEntries,
  SupportDialog,
  SupportTracker,
  type ToolDialog,
  useSupportTicks,
  useTheme,
} from "../tools/ShellTools";
import { Dialog } from "./Dialog";
import { GamepadNavigation } from "./GamepadNavigation";
import { mappingButton, mappingOn } from "./mapping-button";
import { useToolbarFit } from "./toolbar-fit";
import { themeSwitchLabel, ToolsMenu, UpdateNotice } from "./ToolsMenu";

export const VERSION = "0.19.12";

const PAGE_TITLES: Record<Page, string> = PAGE_LABELS;

export interface PageProps {
  store: ShellStore;
  state: ShellState;
}

/** Views of the pages; an issue that builds a page adds its entry. */
export const pageViews: Partial<Record<Page, (props: PageProps) => ReactNode>> = {
  overview: (props) => <Workbench {...props} />,
  games: (props) => <EditorPage {...props} />,
  controllerStatus: (props) => <DevicesRoute {...props} />,
  profiles: (props) => <LibraryPage {...props} />,
  switching: (props) => <SwitchingPage {...props} />,
  settings: (props) => <SettingsPage {...props} />,
};

/** Views of the shell's own dialogs, by kind. */
export const shellDialogs: Partial<Record<ShellDialog["kind"], (props: PageProps) => ReactNode>> = {
  discard: DiscardDialog,
  profilePicker: (props) => <ProfilePicker {...props} />,
  library: (props) => <LibraryDialogs {...props} />,
};

function DiscardDialog({ store, state }: PageProps) {
  const dialog = state.dialog;
  const target = dialog?.kind === "discard" ? state.workspace?.profiles.find((e) => e.id === dialog.targetId) : undefined;
  return (
    <Dialog
      title="有未保存的修改"
      onClose={() => store.closeDialog()}
      actions={
        <>
          <button type="button" className="button" onClick={() => store.closeDialog()}>
            返回编辑
          </button>
          <button type="button" className="button danger" onClick={() => store.confirmDiscardAndSwitch()}>
            丢弃并切换
          </button>
        </>
      }
    >
      <p translate="no">{translateText("切换到「{0}」将丢弃当前编辑。").replace("{0}", target?.profile.name ?? "")}</p>
    </Dialog>
  );
}

function useShellState(store: ShellStore): ShellState {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}

export function MainWindow() {
  useLanguage();
  const bridge = useMemo(() => pageBridge(), []);
  const [tool, setTool] = useState<ToolDialog>();
  const tracker = useMemo(() => new SupportTracker(), []);
  const store = useMemo(() => {
    const created: ShellStore = new ShellStore(
      bridge,
      {
        hasFocus: () => document.hasFocus(),
        hidden: () => document.visibilityState === "hidden",
        eventTarget: window,
        modalOpen: () => document.querySelector("dialog[open]") !== null,
      },
      {
        suggestSupport: () => {
          const now = Date.now();
          tracker.observe(created.getState().snapshot?.status, now);
          const free = document.visibilityState === "visible" && document.hasFocus() && !document.querySelector("dialog[open]");
          if (free && tracker.suggest(now)) setTool("support");
        },
      },
    );
    connectCatalogue(created);
    return created;
  }, [bridge, tracker]);
  const state = useShellState(store);
  const [theme, setTheme] = useTheme(bridge);
  useSupportTicks(tracker, state.snapshot?.status);
  const updates = useUpdates(store, state);
  const [fillState] = useFillSession(store);
  const newRelease = updates.release?.version;
  const areaRef = useRef<HTMLElement>(null);
  const toolbarRef = useRef<HTMLElement>(null);
  useToolbarFit(toolbarRef);

  useEffect(() => {
    void store.start();
    const focus = () => void store.focusChanged("focus");
    const blur = () => void store.focusChanged("blur");
    const visibility = () => void store.focusChanged("visibility");
    const keys = (event: KeyboardEvent) => {
      if (store.handleShortcut(event)) event.preventDefault();
      else if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "k" && !event.repeat) {
        if (!store.capturing && !store.getState().dialog && !document.querySelector("dialog[open]")) {
          event.preventDefault();
          setTool("palette");
        }
      }
    };
    window.addEventListener("focus", focus);
    window.addEventListener("blur", blur);
    document.addEventListener("visibilitychange", visibility);
    window.addEventListener("keydown", keys);
    return () => {
      window.removeEventListener("focus", focus);
      window.removeEventListener("blur", blur);
      document.removeEventListener("visibilitychange", visibility);
      window.removeEventListener("keydown", keys);
      store.dispose();
    };
  }, [store]);

  useEffect(() => {
    areaRef.current?.scrollTo({ top: 0 });
  }, [state.pageSerial]);

  if (!bridge) {
    return (
      <div className="app">
        <main className="page-area no-bridge">
          <p className="empty-note">请在 Pivora 桌面应用中连接引擎和设备。</p>
        </main>
      </div>
    );
  }

  const status = state.snapshot?.status;
  const flags = store.flags;
  const calibrating = store.calibrating;
  const capturing = store.capturing;
  const measuring = store.measuring;
  const blocked = state.busy || calibrating || capturing || measuring;
  const engineReady = state.snapshot?.engine_ready === true;
  const output = outputState(status);
  const props: PageProps = { store, state };
  const pageView = pageViews[state.page];
  const dialogView = state.dialog ? shellDialogs[state.dialog.kind] : undefined;
  const mapping = mappingButton(status);
  const toggleMapping = () => void (mapping.stops ? store.stop() : store.toggleMapping());
  const mappingDisabled =
    state.busy || calibrating || capturing || !engineReady || (!state.draft && !mappingOn(status) && !isWaiting(status));
  const gamepadOn = status?.ui_navigation === true;
  const count = usableControllerCount(state.snapshot);
  const statusMessage = calibrating
    ? (status?.message ?? "")
    : flags.needsBinding
      ? "请先给待绑定的动作设置手柄输入。"
      : flags.dirty
        ? "保存到文件，或应用为当前配置。"
        : flags.pending
          ? "点击应用修改可切换当前配置。"
          : (status?.message ?? "连接设备后可开始测试。");
  const outputText = {
    preparing: "正在准备输出",
    waiting: "等待手柄连接",
    on: "映射运行中",
    paused: "输出已暂停",
    stopped: "映射已停止",
  }[output];
  const canPlay = state.devicePath !== "" && engineReady && !blocked && !flags.needsBinding;
  const toastHidden = errorToastHeldBack(state.toast?.error === true, {
    dialog: state.dialog,
    actionEditor: state.editorAction !== undefined,
    batchFill: fillState.fill !== undefined && fillState.floating === undefined,
  });
  const openFolder = () => void store.runner.run(() => bridge.invoke("open_location", { kind: "profiles" }));
  const newProfile = () => openCreating(store, { kind: "new" });
  const textImport = () => openCreating(store, { kind: "textImport" });

  return (
    <div className="app">
      <header className="toolbar" data-nav-zone="toolbar" ref={toolbarRef}>
        <button
          type="button"
          className="button home"
          data-nav-home
          aria-current={state.page === "overview" ? "page" : undefined}
          title={state.page === "overview" ? undefined : "返回工作台"}
          onClick={() => store.navigate("overview")}
        >
          <span className="brand-mark" aria-hidden="true" />
          <span className="home-label">工作台</span>
        </button>
        {state.page !== "overview" && (
          <h1 className="page-title" title={PAGE_TITLES[state.page]}>
            {PAGE_TITLES[state.page]}
          </h1>
        )}
        <div className="toolbar-profile">
          <span className="muted">当前配置</span>
          <button
            type="button"
            className="button select-like"
            data-profile-picker
            disabled={!state.workspace || measuring}
            onClick={() => store.openDialog({ kind: "profilePicker" })}
          >
            <span translate="no">{pickerLabel(state) ?? ""}</span>
            {!state.draft && "选择配置"}
          </button>
          {flags.dirty && <span className="dirty-dot" title="有未保存的修改" />}
        </div>
        <div className="toolbar-actions">
          <button type="button" className="button" title="搜索设置和操作 · Ctrl K" onClick={() => setTool("palette")}>
            搜索 <kbd>Ctrl K</kbd>
          </button>
          {gamepadOn && (
            <button
              type="button"
              className="button"
              aria-pressed="true"
              title="方向移动，A 确认，B 返回；View + Menu 切回界面"
              onClick={() => void store.gamepadModeOff()}
            >
              手柄操作中
            </button>
          )}
          <button
            type="button"
            className="button"
            disabled={state.busy || calibrating || capturing || measuring || state.batchFillOpen}
            title={
              calibrating
                ? (status?.message ?? "")
                : store.calibrationReady()
                  ? "放稳手柄，2 秒后开始采样，约 5 秒完成。"
                  : "先开始观察输入，再进行校准。"
            }
            onClick={() => void store.calibrate()}
          >
            静止校准
          </button>
          <button
            type="button"
            className={`button ${mapping.label === "停止映射" ? "danger" : "primary"}`}
            disabled={mappingDisabled}
            onClick={toggleMapping}
          >
            {mapping.label}
          </button>
          <ToolsMenu
            store={store}
            state={state}
            version={VERSION}
            newRelease={newRelease}
            theme={theme}
            onTheme={setTheme}
            onPalette={() => setTool("palette")}
            onHelp={() => setTool("help")}
            onNew={newProfile}
            onTextImport={textImport}
            onOpenFolder={openFolder}
          />
        </div>
      </header>
      {/* The page global puts its own notices here (such as the program having closed), in the
          flow under the toolbar rather than over it. */}
      <div className="frame-notices" data-pivora-notices />
      <UpdateNotice store={store} version={newRelease} />
      <ComponentNotice {...props} />
      <div className="page-frame">
        <main className="page-area" data-nav-zone="content" data-nav-scroll ref={areaRef}>
          {(state.workspace?.warnings ?? []).map((warning, i) => (
            <p className="note error" key={i}>
              {warning}
            </p>
          ))}
          {(store.reloadError || state.snapshot?.policy_error) && (
            <p className="note error">{store.reloadError || state.snapshot?.policy_error}</p>
          )}
          {!state.workspace && state.page !== "overview" && state.page !== "controllerStatus" ? (
            <div className="card">
              <p>正在打开工作区… </p>
              <button type="button" className="button" onClick={() => void store.loadWorkspace()}>
                重试
              </button>
            </div>
          ) : state.page === "games" && !state.draft ? (
            <div className="card first-profile">
              <h2>创建你的第一份游戏配置</h2>
              <p className="muted">选择合适的模板后，就可以按游戏动作配置手柄。</p>
              <div className="row">
                <button type="button" className="button primary" disabled={blocked} onClick={() => openCreating(store, { kind: "new", template: "shooter" })}>
                  新建游戏配置
                </button>
                <button type="button" className="button" disabled={blocked} onClick={textImport}>
                  导入文本配置
                </button>
                <button type="button" className="button" onClick={() => store.navigate("profiles")}>
                  配置库
                </button>
              </div>
            </div>
          ) : (
            pageView?.(props)
          )}
        </main>
        {/* Toasts float over the top of the page area's visible part: wherever the page is
            scrolled they are in view, and coming and going they move nothing. */}
        <div className="toast-region">
          {state.toast && !toastHidden && (
            <div className={`toast ${state.toast.error ? "error" : ""}`} role={state.toast.error ? "alert" : "status"}>
              {state.toast.text}
            </div>
          )}
        </div>
      </div>
      <footer className="footer" data-nav-zone="footer">
        {flags.pending && state.draft && (
          <div className="pending-bar">
            <span>{flags.dirty ? "有未保存的修改" : "当前配置尚未应用"}</span>
            <div className="row">
              {flags.dirty && (
                <button type="button" className="button" disabled={blocked} onClick={() => store.discard()}>
                  撤销修改
                </button>
              )}
              {flags.dirty && (
                <button type="button" className="button" disabled={!flags.canSave || blocked} onClick={() => void store.save()}>
                  保存配置 <kbd>Ctrl S</kbd>
                </button>
              )}
              <button type="button" className="button primary" disabled={!flags.canApply || blocked} onClick={() => void store.apply()}>
                应用修改 <kbd>Ctrl ↵</kbd>
              </button>
            </div>
          </div>
        )}
        <GamepadNavigation
          status={status}
          foreground={state.foreground}
          blocked={blocked}
          canSave={flags.canSave && !blocked}
          canPlay={canPlay}
          onSave={() => void store.save()}
          onPlay={toggleMapping}
          onDisable={() => void store.gamepadModeOff()}
          onSwitchProfile={() => store.openDialog({ kind: "profilePicker" })}
          onWorkbench={state.page === "overview"}
        />
        <div className="status-bar">
          <span className={`output-state ${output}`}>{outputText}</span>
          {calibrating && (
            <progress
              className="calibration-progress"
              aria-label="传感器校准进度"
              max={1}
              value={status?.calibration_progress ?? 0}
            />
          )}
          <span className="status-message">{statusMessage}</span>
          <span className="device-count">
            {count === 0 ? "未连接设备" : <span translate="no">{translateText("{0} 台设备").replace("{0}", String(count))}</span>}
          </span>
          <button
            type="button"
            className="button small support-button"
            onClick={() => {
              tracker.markSeen();
              setTool("support");
            }}
          >
            支持开发
          </button>
          <span className="f12-hint">
            <kbd>F12</kbd>
            {" 停止映射"}
          </span>
        </div>
      </footer>
      {dialogView?.(props)}
      <ComponentGuide {...props} />
      <FillDialogs {...props} />
      {tool === "palette" && (
        <CommandPalette
          entries={paletteEntries({
            store,
            state,
            settingsBlocked: blocked || state.batchFillOpen || !state.draft,
            tools: [
              { id: "tool:calibrate", label: "静止校准", disabled: blocked || state.batchFillOpen, run: () => void store.calibrate() },
              {
                id: "tool:gamepad",
                label: gamepadOn ? "停用手柄界面操作" : "手柄操作界面",
                disabled: state.busy || calibrating || capturing || state.devicePath === "" || !engineReady,
                run: () => void (gamepadOn ? store.gamepadModeOff() : store.gamepadModeOn()),
              },
              {
                id: "tool:theme",
                label: themeSwitchLabel(theme),
                run: () => setTheme(theme === "dark" ? "light" : "dark"),
              },
              { id: "tool:help", label: "帮助与快捷键", run: () => setTool("help") },
              { id: "tool:new", label: "新建配置", disabled: state.busy || calibrating || !state.workspace, run: newProfile },
              { id: "tool:textImport", label: "导入文本配置", disabled: blocked || !state.workspace, run: textImport },
              { id: "tool:update", label: "软件更新", run: () => store.navigate("settings") },
              { id: "tool:folder", label: "打开配置文件夹", run: openFolder },
            ],
          })}
          onClose={() => setTool(undefined)}
        />
      )}
      {tool === "help" && <HelpDialog onClose={() => setTool(undefined)} />}
      {tool === "support" && <SupportDialog onClose={() => setTool(undefined)} />}
    </div>
  );
}
