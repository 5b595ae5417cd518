import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Fragment, jsx, jsxs } from "../jsx/jsx-runtime";
import { installStorage } from "../test-support";
import { currentLanguage, setLanguage, subscribeLanguage } from "./language";
import { buildSlotPattern, slotPatterns, translateText } from "./translate";

const storage = installStorage();

beforeEach(() => setLanguage("en"));
afterEach(() => setLanguage("zh-CN"));

describe("translateText", () => {
  it.each([
    ["table text keeps the white space around it", "  保存 \n", "  Save \n"],
    ["error prefix is kept, the rest translated", "Error: 卸载", "Error: Uninstall"],
    ["slot capture is translated on its own", "选择输入 左摇杆", "Select input Left stick"],
    ["two numeric slots move with the English order", "已填 3 / 12", "3 / 12 filled"],
    ["adjacent slots: the first takes the empty text", "新游戏配置 7", "New game profile 7"],
    ["a capture that itself needs a pattern", "自动切换未执行：卸载 左摇杆", "Automatic switch was not applied: Uninstall Left stick"],
    ["a multi-line text matches its normalised key", "体感瞄准\n·\n  示例配置", "Gyro aiming · Example profile"],
    ["slot values may span lines", "引擎启动失败：第一行\n第二行", "Engine startup failed: 第一行 第二行"],
    ["no entry and no pattern", "未收录的文本", "未收录的文本"],
    ["a multi-line miss keeps its line breaks", "未收录\n  的文本", "未收录\n  的文本"],
    ["a setting's value: off, not a close button", "关闭", "Off"],
    ["a window's close button", "关闭窗口", "Close"],
    ["English text passes through", "Xbox 360", "Xbox 360"],
    ["an empty text", "", ""],
  ])("%s", (_, text, english) => {
    expect(translateText(text)).toBe(english);
  });

  it("returns every text unchanged in Chinese", () => {
    setLanguage("zh-CN");
    for (const text of ["保存", "Error: 卸载", "已填 3 / 12"]) expect(translateText(text)).toBe(text);
  });

  it("gives a 100 KB text that matches nothing back unchanged", () => {
    // Literal pieces of several two-slot patterns occur all over it, which a naive lazy match
    // would try at every position.
    const text = "x 已填 1 / 2 ".repeat(4000) + "手柄快捷键未配置：" + "x / ".repeat(16000) + "尾";
    expect(text.length).toBeGreaterThan(100_000);
    expect(translateText(text)).toBe(text);
  });

  it("orders slot patterns by literal length, keeping the table order on ties", () => {
    const weights = slotPatterns().map((p) => p.weight);
    expect(weights).toEqual([...weights].sort((a, b) => b - a));
    const pattern = buildSlotPattern("已填 {0} / {1}", "{0} / {1} filled");
    expect(pattern?.slots).toEqual([0, 1]);
    expect(pattern?.weight).toBe("已填  / ".length);
    expect(pattern?.regex.test("已填 a\nb / c")).toBe(true);
  });
});

describe("element factory", () => {
  const props = (element: unknown) => (element as { props: Record<string, unknown> }).props;
  const View = (p: { children?: unknown }) => p.children as never;

  it.each([
    ["text child", () => jsx("p", { children: "保存" }), { children: "Save" }],
    ["mixed list: only texts", () => jsxs("p", { children: ["保存", 3, null, ["卸载"]] }), { children: ["Save", 3, null, ["Uninstall"]] }],
    ["number child", () => jsx("span", { children: 12 }), { children: 12 }],
    ["option group label", () => jsx("optgroup", { label: "左摇杆" }), { label: "Left stick" }],
    [
      "the six attributes",
      () => jsx("input", { title: "保存", placeholder: "卸载", alt: "左摇杆", "aria-label": "保存", "aria-description": "卸载", "aria-valuetext": "左摇杆", name: "保存" }),
      { title: "Save", placeholder: "Uninstall", alt: "Left stick", "aria-label": "Save", "aria-description": "Uninstall", "aria-valuetext": "Left stick", name: "保存" },
    ],
    ["marked translate no", () => jsx("span", { translate: "no", title: "保存", children: "卸载" }), { translate: "no", title: "保存", children: "卸载" }],
    ["fragment children", () => jsxs(Fragment, { children: ["保存", "卸载"] }), { children: ["Save", "Uninstall"] }],
    ["composed view props pass unchanged", () => jsx(View, { children: "保存" }), { children: "保存" }],
  ])("%s", (_, create, expected) => {
    expect(props(create())).toEqual(expected);
  });

  it("translates a child element created inside an untranslated one", () => {
    const inner = jsx("b", { children: "保存" });
    const outer = jsxs("span", { translate: "no", children: ["卸载", inner] });
    expect(props(outer).children).toEqual(["卸载", inner]);
    expect(props(inner).children).toBe("Save");
  });

  it("leaves elements alone in Chinese", () => {
    setLanguage("zh-CN");
    const original = { title: "保存", children: "卸载" };
    expect(props(jsx("p", original))).toEqual(original);
  });
});

describe("setLanguage", () => {
  it("ignores unknown values and stores nothing for them", () => {
    storage.items.clear();
    setLanguage("fr");
    expect(currentLanguage()).toBe("en");
    expect(storage.items.size).toBe(0);
  });

  it("stores the current language again without redrawing", () => {
    let redraws = 0;
    const stop = subscribeLanguage(() => redraws++);
    setLanguage("en");
    expect(storage.items.get("pivora-language")).toBe("en");
    expect(redraws).toBe(0);
    setLanguage("zh-CN");
    expect(redraws).toBe(1);
    stop();
  });

  it("still switches the page when the store refuses", () => {
    storage.failing = true;
    setLanguage("zh-CN");
    expect(currentLanguage()).toBe("zh-CN");
    storage.failing = false;
  });
});
