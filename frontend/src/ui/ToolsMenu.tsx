// The toolbar's menu "更多工具" and the update notice under the toolbar. The menu behaves as the
// window's other drop-down menus do; it closes as soon as one of its entries runs, so the dialog or
// page that entry opens is not covered by it.
import { translateText } from "../i18n/translate";
import type { Theme } from "../tools/tool-rules";
import { chooseLanguage } from "../tools/ShellTools";
import { useDropMenu } from "./DropMenu";
import type { PageProps } from "./MainWindow";

export interface ToolsMenuProps extends PageProps {
  version: string;
  newRelease?: string;
  theme: Theme;
  onTheme(theme: Theme): void;
  onPalette(): void;
  onHelp(): void;
  onNew(): void;
  onTextImport(): void;
  onOpenFolder(): void;
}

/** "发现新版本 v{0}" with the version, translated around the number. */
export function releaseTitle(version: string): string {
  return translateText("发现新版本 v{0}").replace("{0}", version);
}

export const themeSwitchLabel = (theme: Theme) => (theme === "dark" ? "切换为浅色主题" : "切换为深色主题");

export function ToolsMenu(props: ToolsMenuProps) {
  const { store, state, newRelease } = props;
  const menu = useDropMenu();
  // Every entry closes the menu before it runs.
  const entry = (run: () => void) => () => {
    menu.close();
    run();
  };
  const status = state.snapshot?.status;
  const calibrating = store.calibrating;
  const capturing = store.capturing;
  const engineReady = state.snapshot?.engine_ready === true;
  const gamepadOn = status?.ui_navigation === true;
  const blocked = state.busy || calibrating;
  const title = newRelease ? releaseTitle(newRelease) : translateText("更多工具");
  return (
    <details className="tools-menu" ref={menu.ref} onKeyDown={menu.onKeyDown}>
      <summary className="button" title={title} translate="no" onClick={menu.onSummaryClick}>
        {translateText("更多工具")}
        {newRelease && <span className="update-dot" aria-hidden="true" />}
      </summary>
      <div className="tools-list">
        <button type="button" className="menu-item" disabled={blocked || !state.workspace} onClick={entry(props.onNew)}>
          新建配置
        </button>
        <button type="button" className="menu-item" disabled={blocked || capturing || !state.workspace} onClick={entry(props.onTextImport)}>
          导入文本配置
        </button>
        <button type="button" className="menu-item" onClick={entry(props.onPalette)}>
          搜索设置和操作
        </button>
        <button
          type="button"
          className="menu-item"
          disabled={state.busy || calibrating || capturing || state.devicePath === "" || !engineReady}
          onClick={entry(() => void (gamepadOn ? store.gamepadModeOff() : store.gamepadModeOn()))}
        >
          {gamepadOn ? "停用手柄界面操作" : "手柄操作界面"}
        </button>
        <button type="button" className="menu-item" onClick={entry(() => store.navigate("settings"))}>
          软件更新
        </button>
        <button type="button" className="menu-item" onClick={entry(props.onOpenFolder)}>
          打开配置文件夹
        </button>
        <button type="button" className="menu-item" onClick={entry(props.onHelp)}>
          帮助与快捷键
        </button>
        <label className="menu-field">
          <span className="menu-heading">界面语言</span>
          <select
            value={state.workspace?.settings.language === "en" ? "en" : "zh-CN"}
            disabled={state.busy || !state.workspace || capturing}
            onChange={(event) => chooseLanguage(store, event.currentTarget.value === "en" ? "en" : "zh-CN")}
          >
            <option value="zh-CN" translate="no">
              简体中文
            </option>
            <option value="en" translate="no">
              English
            </option>
          </select>
        </label>
        <button type="button" className="menu-item" onClick={entry(() => props.onTheme(props.theme === "dark" ? "light" : "dark"))}>
          {themeSwitchLabel(props.theme)}
        </button>
        {newRelease && (
          <button type="button" className="menu-item update-link" translate="no" onClick={entry(() => store.navigate("settings"))}>
            {releaseTitle(newRelease)}
          </button>
        )}
        <p className="menu-version" translate="no">
          Pivora v{props.version}
        </p>
      </div>
    </details>
  );
}

/** The notice under the toolbar while a newer release is available. */
export function UpdateNotice({ store, version }: { store: PageProps["store"]; version?: string }) {
  if (!version) return null;
  return (
    <div className="update-notice" role="status">
      <div>
        <strong translate="no">{releaseTitle(version)}</strong>
        <span className="muted">查看版本说明，下载并安装更新。</span>
      </div>
      <button type="button" className="button small primary" onClick={() => store.navigate("settings")}>
        查看更新
      </button>
    </div>
  );
}
