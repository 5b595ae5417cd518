// The frame's tools: the command palette, the help dialog, the support dialog and its
// suggestion, the theme switch and the interface language.
import "./tools.css";
import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from "react";
import type { Bridge } from "../bridge/client";
import type { EngineStatus } from "../bridge/types";
import { setLanguage, useLanguage } from "../i18n/language";
import type { GameTab, Page, ShellState, ShellStore } from "../shell/store";
import { Dialog } from "../ui/Dialog";
import {
  applyTheme,
  countUsageDay,
  DAY_MINUTES,
  documentTheme,
  ACTIONS_KEYWORDS,
  GAMES_KEYWORDS,
  SETTINGS_KEYWORDS,
  loadUsage,
  localSupportStore,
  matchPalette,
  type PaletteEntry,
  type SupportStore,
  saveUsage,
  shouldSuggest,
  type Theme,
  type UsageRecord,
} from "./tool-rules";

export const PAGE_LABELS: Record<Page, string> = {
  overview: "工作台",
  games: "游戏配置",
  controllerStatus: "设备与输入",
  profiles: "配置库",
  switching: "自动切换",
  settings: "设置与组件",
};

const TAB_LABELS: Record<GameTab, string> = {
  actions: "动作映射",
  motion: "体感调校",
  sticks: "摇杆设置",
  triggers: "扳机设置",
  touch: "触控设置",
};

/** A single setting of the profile editor's catalogue, as the palette offers it. */
export interface PaletteSetting {
  id: string;
  label: string;
  keywords?: string;
  tab: GameTab;
}

/** The setting catalogue; the profile editor registers its entries here. */
export const settingCatalogue: { entries: PaletteSetting[]; request?: (setting: PaletteSetting) => void } = { entries: [] };

export type ToolDialog = "palette" | "help" | "support" | undefined;

// ---- theme -------------------------------------------------------------------------------------

export function useTheme(bridge: Bridge | undefined): [Theme, (theme: Theme) => void] {
  const [theme, setTheme] = useState<Theme>(() => documentTheme(document));
  const change = (next: Theme) => {
    setTheme(next);
    applyTheme(document, next);
    bridge?.theme.set(next).catch((error: unknown) => console.warn("Unable to update the window theme", error));
  };
  return [theme, change];
}

// ---- language ------------------------------------------------------------------------------------

export function chooseLanguage(store: ShellStore, value: "zh-CN" | "en"): void {
  void store.saveSettings({ language: value }).then((settings) => {
    if (settings) setLanguage(settings.language ?? value);
  });
}

// ---- palette -----------------------------------------------------------------------------------

export interface PaletteTools {
  store: ShellStore;
  state: ShellState;
  settingsBlocked: boolean;
  tools: PaletteEntry[];
}

export function paletteEntries({ store, settingsBlocked, tools }: PaletteTools): PaletteEntry[] {
  const pages = (Object.keys(PAGE_LABELS) as Page[]).map<PaletteEntry>((page) => ({
    id: `page:${page}`,
    label: PAGE_LABELS[page],
    keywords: page === "games" ? GAMES_KEYWORDS : page === "settings" ? SETTINGS_KEYWORDS : undefined,
    run: () => store.navigate(page),
  }));
  const tabs = (Object.keys(TAB_LABELS) as GameTab[]).map<PaletteEntry>((tab) => ({
    id: `tab:${tab}`,
    label: TAB_LABELS[tab],
    keywords: tab === "actions" ? ACTIONS_KEYWORDS : undefined,
    run: () => store.navigate("games", tab),
  }));
  const settings = settingCatalogue.entries.map<PaletteEntry>((setting) => ({
    id: `setting:${setting.id}`,
    label: setting.label,
    keywords: setting.keywords,
    context: TAB_LABELS[setting.tab],
    disabled: settingsBlocked,
    setting: true,
    run: () => {
      store.navigate("games", setting.tab);
      settingCatalogue.request?.(setting);
    },
  }));
  return [...pages, ...tabs, ...tools, ...settings];
}

export function CommandPalette(props: { entries: PaletteEntry[]; onClose(): void }) {
  useLanguage();
  const [query, setQuery] = useState("");
  const list = useRef<HTMLUListElement>(null);
  const matches = useMemo(() => matchPalette(props.entries, query), [props.entries, query]);
  const choose = (entry: PaletteEntry | undefined) => {
    if (!entry || entry.disabled) return;
    props.onClose();
    entry.run();
  };
  const keys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      choose(matches.find((m) => !m.disabled));
    } else if (event.key === "ArrowDown") {
      event.preventDefault();
      list.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    }
  };
  return (
    <Dialog title="搜索设置和操作" onClose={props.onClose} className="palette-dialog">
      <input
        className="field-input palette-search"
        type="search"
        data-autofocus
        aria-label="搜索设置和操作"
        placeholder="搜索参数、页面或操作…"
        value={query}
        onChange={(e) => setQuery(e.currentTarget.value)}
        onKeyDown={keys}
      />
      <p className="muted small">搜索参数后直接定位，自动展开所在分组。</p>
      {matches.length === 0 ? (
        <p className="muted">没有匹配的操作</p>
      ) : (
        <ul className="palette-list" ref={list}>
          {matches.map((entry) => (
            <li key={entry.id}>
              <button type="button" className="menu-item palette-item" disabled={entry.disabled} onClick={() => choose(entry)}>
                <span translate={entry.translated === false ? "no" : undefined}>{entry.label}</span>
                {entry.context && <span className="muted">{entry.context}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

// ---- help --------------------------------------------------------------------------------------

const HELP_KEYS: [string, string][] = [
  ["Ctrl K", "搜索页面和操作"],
  ["Ctrl S", "保存当前配置"],
  ["Ctrl ↵", "应用当前配置"],
  ["快捷键切换", "切换到指定配置或返回，可在「自动切换」中修改"],
  ["F12", "停止映射并释放输出"],
  ["方向 / 左摇杆", "移动界面焦点；右摇杆滚动页面"],
  ["A / B", "确认或编辑／返回或取消调整"],
  ["LB / RB", "切换工具栏、内容和底部操作区域"],
  ["X / Y / Menu", "编辑当前控件／保存配置／手柄快捷操作"],
  ["View + Menu", "窗口前台暂停映射并切回界面；手柄界面录入时取消录入"],
];

export function HelpDialog({ onClose }: { onClose(): void }) {
  useLanguage();
  return (
    <Dialog title="帮助与快捷键" onClose={onClose} className="help-dialog">
      <dl className="help-keys">
        {HELP_KEYS.map(([key, text]) => (
          <div key={key} className="help-row">
            <dt>
              <kbd>{key}</kbd>
            </dt>
            <dd>{text}</dd>
          </div>
        ))}
      </dl>
    </Dialog>
  );
}

// ---- support -----------------------------------------------------------------------------------

export function SupportDialog({ onClose }: { onClose(): void }) {
  useLanguage();
  return (
    <Dialog
      title="支持开发"
      onClose={onClose}
      className="support-dialog"
      actions={
        <button type="button" className="button primary" onClick={onClose}>
          好的
        </button>
      }
    >
      <p>Pivora 由业余时间开发和维护，免费提供给所有玩家。</p>
      <p className="muted">如果它让你的游戏更顺手，欢迎把它推荐给朋友，或在社区里分享你的配置和改进建议。你的反馈就是最好的支持。</p>
    </Dialog>
  );
}

/** Counts usage days while output runs and decides, after a stop, whether to suggest support. */
export class SupportTracker {
  private record: UsageRecord | undefined;
  private runStarted: number | undefined;
  private lastRunMs = 0;

  constructor(
    private readonly store: SupportStore = localSupportStore,
    now = Date.now(),
  ) {
    this.record = loadUsage(store, now);
  }

  get usage(): UsageRecord | undefined {
    return this.record;
  }

  private count(now: number): void {
    if (!this.record || this.runStarted === undefined) return;
    const next = countUsageDay(this.record, this.runStarted, now);
    if (next !== this.record && saveUsage(this.store, next)) this.record = next;
  }

  /** Follows the engine: a run is output that runs and emits without interruption. */
  observe(status: EngineStatus | undefined, now: number): void {
    const running = status?.state === "running" && status.emitting === true;
    if (running && this.runStarted === undefined) this.runStarted = now;
    if (!running && this.runStarted !== undefined) {
      this.count(now);
      this.lastRunMs = now - this.runStarted;
      this.runStarted = undefined;
    }
  }

  /** The periodic count while output runs. */
  tick(now: number): void {
    this.count(now);
  }

  /** Whether the stop just seen should show the dialog; marks the record seen first. */
  suggest(now: number): boolean {
    if (!shouldSuggest(this.record, this.lastRunMs, now)) return false;
    return this.markSeen();
  }

  markSeen(): boolean {
    if (!this.record) return false;
    const seen = { ...this.record, seen: true };
    if (!saveUsage(this.store, seen)) return false;
    this.record = seen;
    return true;
  }
}

export const SUPPORT_TICK_MS = DAY_MINUTES * 60_000;

export function useSupportTicks(tracker: SupportTracker, status: EngineStatus | undefined): void {
  useEffect(() => {
    tracker.observe(status, Date.now());
  }, [tracker, status]);
  useEffect(() => {
    const timer = setInterval(() => tracker.tick(Date.now()), SUPPORT_TICK_MS);
    return () => clearInterval(timer);
  }, [tracker]);
}
