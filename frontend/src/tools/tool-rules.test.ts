import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n/language";
import { installStorage } from "../test-support";
import {
  applyTheme,
  countUsageDay,
  documentTheme,
  loadUsage,
  matchPalette,
  type PaletteEntry,
  type SupportStore,
  shouldSuggest,
  THEME_KEY,
  type UsageRecord,
} from "./tool-rules";

afterEach(() => setLanguage("zh-CN"));

const MINUTE = 60_000;
const DAY = 24 * 60 * MINUTE;

describe("palette matching", () => {
  const entry = (id: string, label: string, more: Partial<PaletteEntry> = {}): PaletteEntry => ({ id, label, run: () => undefined, ...more });
  const entries = [
    entry("games", "游戏配置", { keywords: "按键映射 组合键 鼠标滚轮 侧键 摇杆设置" }),
    entry("devices", "设备与输入"),
    entry("help", "帮助与快捷键"),
    entry("deadzone", "内死区", { context: "摇杆设置", setting: true }),
  ];
  const ids = (query: string) => matchPalette(entries, query).map((e) => e.id);

  it.each([
    ["", ["games", "devices", "help"]],
    ["   ", ["games", "devices", "help"]],
    ["摇杆", ["games", "deadzone"]],
    ["死区 摇杆", ["deadzone"]],
    ["设备", ["devices"]],
    ["无此项", []],
  ])("%j matches %j", (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });

  it.each([
    ["DEVICES", ["devices"]],
    ["dead zone", ["deadzone"]],
    ["设备", ["devices"]],
    ["wheel", ["games"]],
  ])("in English %j matches %j by the translated texts too", (query, expected) => {
    setLanguage("en");
    expect(ids(query)).toEqual(expected);
  });
});

class MemorySupport implements SupportStore {
  constructor(
    public text: string | null = null,
    public failing = false,
  ) {}
  read() {
    return this.text;
  }
  write(text: string) {
    if (this.failing) return false;
    this.text = text;
    return true;
  }
}

describe("support suggestion", () => {
  const start = new Date(2026, 0, 5, 12, 0).getTime();

  it("creates the record on first use and suggests only after three days and seven days", () => {
    const store = new MemorySupport();
    let record = loadUsage(store, start)!;
    expect(record).toEqual({ firstSeen: start, days: [], seen: false });
    expect(JSON.parse(store.text!)).toEqual(record);
    for (const day of [0, 1, 2]) record = countUsageDay(record, start + day * DAY, start + day * DAY + 10 * MINUTE);
    expect(record.days).toEqual(["2026-01-05", "2026-01-06", "2026-01-07"]);
    const tenMinutes = 10 * MINUTE;
    expect(shouldSuggest(record, tenMinutes, start + 7 * DAY - 1)).toBe(false);
    expect(shouldSuggest(record, tenMinutes, start + 7 * DAY)).toBe(true);
    expect(shouldSuggest(record, tenMinutes - 1, start + 7 * DAY)).toBe(false);
    expect(shouldSuggest({ ...record, days: record.days.slice(0, 2) }, tenMinutes, start + 8 * DAY)).toBe(false);
    expect(shouldSuggest({ ...record, seen: true }, tenMinutes, start + 8 * DAY)).toBe(false);
  });

  it.each<[string, UsageRecord, number, number, string[]]>([
    ["a run shorter than 10 minutes", { firstSeen: 0, days: [], seen: false }, start, start + 9 * MINUTE, []],
    ["before 00:10 local time", { firstSeen: 0, days: [], seen: false }, new Date(2026, 0, 5, 23, 55).getTime(), new Date(2026, 0, 6, 0, 9).getTime(), []],
    ["at 00:10 local time", { firstSeen: 0, days: [], seen: false }, new Date(2026, 0, 5, 23, 55).getTime(), new Date(2026, 0, 6, 0, 10).getTime(), ["2026-01-06"]],
    ["a day already counted", { firstSeen: 0, days: ["2026-01-05"], seen: false }, start, start + 20 * MINUTE, ["2026-01-05"]],
    ["a seen record", { firstSeen: 0, days: [], seen: true }, start, start + 20 * MINUTE, []],
    ["three days already", { firstSeen: 0, days: ["a", "b", "c"], seen: false }, start, start + 20 * MINUTE, ["a", "b", "c"]],
  ])("counts no new day for %s (or exactly as listed)", (_, record, runStarted, now, days) => {
    expect(countUsageDay(record, runStarted, now).days).toEqual(days);
  });

  it.each([
    ["firstSeen a text", '{"firstSeen":"1","days":[],"seen":false}'],
    ["firstSeen not finite", '{"firstSeen":null,"days":[],"seen":false}'],
    ["days not a list", '{"firstSeen":1,"days":"x","seen":false}'],
    ["a day not a text", '{"firstSeen":1,"days":[1],"seen":false}'],
    ["seen not a bool", '{"firstSeen":1,"days":[],"seen":"no"}'],
    ["not JSON", "{"],
    ["null", "null"],
  ])("has no record when it is malformed: %s", (_, text) => {
    const store = new MemorySupport(text);
    expect(loadUsage(store, start)).toBeUndefined();
    expect(store.text).toBe(text);
  });

  it("has no record when the store fails", () => {
    expect(loadUsage(new MemorySupport(null, true), start)).toBeUndefined();
    const throwing: SupportStore = {
      read: () => {
        throw new Error("denied");
      },
      write: () => true,
    };
    expect(loadUsage(throwing, start)).toBeUndefined();
  });
});

describe("theme", () => {
  it("writes the attribute, the meta value and storage", () => {
    const storage = installStorage();
    const attributes = new Map<string, string>([["data-theme", "dark"]]);
    const meta = new Map<string, string>();
    const doc = {
      documentElement: {
        getAttribute: (name: string) => attributes.get(name) ?? null,
        setAttribute: (name: string, value: string) => attributes.set(name, value),
        style: { background: "" },
      },
      querySelector: () => ({ setAttribute: (name: string, value: string) => meta.set(name, value) }),
    } as unknown as Document;
    expect(documentTheme(doc)).toBe("dark");
    applyTheme(doc, "light");
    expect([attributes.get("data-theme"), meta.get("content"), storage.getItem(THEME_KEY)]).toEqual(["light", "#f0f1f3", "light"]);
    expect(documentTheme(doc)).toBe("light");
    applyTheme(doc, "dark");
    expect([attributes.get("data-theme"), meta.get("content"), storage.getItem(THEME_KEY)]).toEqual(["dark", "#101210", "dark"]);
  });
});

describe("support tracker", () => {
  const running = { state: "running", emitting: true } as never;
  const stopped = { state: "idle", emitting: false } as never;

  it("counts a day per qualifying run, suggests once after a week and three days, and not when seen fails to store", async () => {
    const { SupportTracker } = await import("./ShellTools");
    const start = new Date(2026, 0, 5, 12, 0).getTime();
    const store = new MemorySupport();
    const tracker = new SupportTracker(store, start);
    for (const day of [0, 1, 2]) {
      tracker.observe(running, start + day * DAY);
      tracker.tick(start + day * DAY + 10 * MINUTE);
      tracker.observe(stopped, start + day * DAY + 11 * MINUTE);
    }
    expect(tracker.usage?.days).toHaveLength(3);
    expect(tracker.suggest(start + 3 * DAY)).toBe(false);
    tracker.observe(running, start + 7 * DAY);
    tracker.observe(stopped, start + 7 * DAY + 10 * MINUTE);
    store.failing = true;
    expect(tracker.suggest(start + 7 * DAY + 10 * MINUTE)).toBe(false);
    store.failing = false;
    expect(tracker.suggest(start + 7 * DAY + 10 * MINUTE)).toBe(true);
    expect(JSON.parse(store.text!).seen).toBe(true);
    expect(tracker.suggest(start + 7 * DAY + 10 * MINUTE)).toBe(false);
  });

  it("suggests nothing with a malformed record, while the dialog can still be opened", async () => {
    const { SupportTracker } = await import("./ShellTools");
    const tracker = new SupportTracker(new MemorySupport('{"firstSeen":"x"}'), 0);
    expect(tracker.usage).toBeUndefined();
    expect(tracker.suggest(30 * DAY)).toBe(false);
    expect(tracker.markSeen()).toBe(false);
  });
});
