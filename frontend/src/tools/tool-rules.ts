// The shell tools' rules: palette matching, the support suggestion's usage record and the theme.
import { translateText } from "../i18n/translate";
import { readStored, writeStored } from "../storage";

// ---- palette -----------------------------------------------------------------------------------

export interface PaletteEntry {
  id: string;
  label: string;
  /** Whether the label is an interface text (translated) or a name (kept). */
  translated?: boolean;
  keywords?: string;
  context?: string;
  disabled?: boolean;
  /** Setting entries are offered only for a non-blank query. */
  setting?: boolean;
  run(): void;
}

function searchText(entry: PaletteEntry): string {
  const parts = [entry.label, entry.keywords ?? "", entry.context ?? ""];
  const translated = parts.map((p) => (p === "" || (p === entry.label && entry.translated === false) ? "" : translateText(p)));
  return [...parts, ...translated].join(" ").toLowerCase();
}

/** Entries whose joined texts hold every term of the query; settings only for a real query. */
export function matchPalette(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const terms = query.toLowerCase().split(/\s+/).filter((t) => t !== "");
  return entries.filter((entry) => {
    if (entry.setting && terms.length === 0) return false;
    if (terms.length === 0) return true;
    const text = searchText(entry);
    return terms.every((term) => text.includes(term));
  });
}

export const GAMES_KEYWORDS = "按键映射 组合键 鼠标滚轮 侧键 摇杆设置";
/** The settings page holds the overlays and the streaming page, which users look for by these. */
export const SETTINGS_KEYWORDS = "悬浮显示与录制 悬浮手柄 桌面和 OBS 录制";
/** The actions tab holds the batch fill and the binding window. */
export const ACTIONS_KEYWORDS = "批量填键 悬浮窗录入 连续录入";

// ---- support suggestion --------------------------------------------------------------------------

export const SUPPORT_KEY = "pivora-development-support";
export const DAY_MINUTES = 10;
const MINUTE = 60_000;
const WEEK = 10_080 * MINUTE;
const NEEDED_DAYS = 3;

export interface UsageRecord {
  firstSeen: number;
  days: string[];
  seen: boolean;
}

export interface SupportStore {
  read(): string | null;
  /** Returns false when the record could not be stored. */
  write(text: string): boolean;
}

export const localSupportStore: SupportStore = {
  read: () => readStored(SUPPORT_KEY),
  write: (text) => {
    writeStored(SUPPORT_KEY, text);
    return readStored(SUPPORT_KEY) === text;
  },
};

function parse(text: string): UsageRecord | undefined {
  try {
    const value = JSON.parse(text) as Partial<UsageRecord> | null;
    if (
      !value ||
      typeof value.firstSeen !== "number" ||
      !Number.isFinite(value.firstSeen) ||
      !Array.isArray(value.days) ||
      !value.days.every((d) => typeof d === "string") ||
      typeof value.seen !== "boolean"
    ) {
      return undefined;
    }
    return { firstSeen: value.firstSeen, days: [...value.days], seen: value.seen };
  } catch {
    return undefined;
  }
}

/** The stored record, created on first use; none when it is malformed or cannot be stored. */
export function loadUsage(store: SupportStore, now: number): UsageRecord | undefined {
  let text: string | null;
  try {
    text = store.read();
  } catch {
    return undefined;
  }
  if (text === null) {
    const record: UsageRecord = { firstSeen: now, days: [], seen: false };
    return saveUsage(store, record) ? record : undefined;
  }
  return parse(text);
}

export function saveUsage(store: SupportStore, record: UsageRecord): boolean {
  try {
    return store.write(JSON.stringify(record));
  } catch {
    return false;
  }
}

export function localDate(time: number): string {
  const d = new Date(time);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** The record with today counted, when a run of at least 10 minutes qualifies for it. */
export function countUsageDay(record: UsageRecord, runStarted: number, now: number): UsageRecord {
  if (record.seen || record.days.length >= NEEDED_DAYS) return record;
  if (now - runStarted < DAY_MINUTES * MINUTE) return record;
  const time = new Date(now);
  if (time.getHours() * 60 + time.getMinutes() < DAY_MINUTES) return record;
  const today = localDate(now);
  return record.days.includes(today) ? record : { ...record, days: [...record.days, today] };
}

/** Whether stopping a run of `runMs` should suggest the support dialog. */
export function shouldSuggest(record: UsageRecord | undefined, runMs: number, now: number): boolean {
  return (
    record !== undefined &&
    !record.seen &&
    record.days.length >= NEEDED_DAYS &&
    now - record.firstSeen >= WEEK &&
    runMs >= DAY_MINUTES * MINUTE
  );
}

// ---- theme -----------------------------------------------------------------------------------

export type Theme = "light" | "dark";
export const THEME_KEY = "pivora-theme";
export const THEME_COLOURS: Record<Theme, string> = { light: "#f0f1f3", dark: "#101210" };

export function documentTheme(doc: Document): Theme {
  return doc.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark";
}

/** Writes the theme to the document's attribute, the theme-color meta value and storage. */
export function applyTheme(doc: Document, theme: Theme): void {
  doc.documentElement.setAttribute("data-theme", theme);
  doc.documentElement.style.background = `var(--bg, ${THEME_COLOURS[theme]})`;
  doc.querySelector('meta[name="theme-color"]')?.setAttribute("content", THEME_COLOURS[theme]);
  writeStored(THEME_KEY, theme);
}
