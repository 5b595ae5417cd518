import { describe, expect, it } from "vitest";
import { previewFor } from "../curves/loader";
import { canAddFilter, checkFilter, type CustomFilter, fileTooLarge, filterPreviewKey, filterPreviewPlot, filterState, moveFilter, newFilter, paramsOf, saveFilter, TEMPLATES } from "./filter-rules";

const filter = (id: string, stage: CustomFilter["stage"], extra: Partial<CustomFilter> = {}): CustomFilter => ({ ...newFilter(false, id), stage, ...extra });

describe("custom filters", () => {
  it("offer the interpreter's tested scripts as templates", () => {
    expect(TEMPLATES.map((t) => t.label)).toEqual(["透传模板", "时间平滑示例", "中值滤波示例"]);
    for (const t of TEMPLATES) expect(t.source).toMatch(/fn process\(sample, params\)/);
    expect(TEMPLATES[1]!.params).toEqual({ tau_ms: 12 });
    expect(TEMPLATES[2]!.params).toEqual({ window: 3 });
  });

  it("start in the raw stage in pass-through, else before the built-in filters", () => {
    expect(newFilter(true, "a").stage).toBe("raw_gyro");
    expect(newFilter(false, "a")).toMatchObject({ api_version: 1, name: "自定义滤波", enabled: true, stage: "before_builtin", params: {} });
  });

  it("a fifth filter cannot be added", () => {
    const four = ["a", "b", "c", "d"].map((id) => filter(id, "raw_gyro"));
    expect(canAddFilter(four.slice(0, 3))).toBe(true);
    expect(canAddFilter(four)).toBe(false);
  });

  it("drops a preview result after the filter or the signal changed", () => {
    const f = filter("a", "raw_gyro");
    const sent = filterPreviewKey(f, "noise");
    const result = { key: sent, data: { points: [] } };
    expect(previewFor(result, undefined, filterPreviewKey(f, "noise")).fresh).toBe(true);
    expect(previewFor(result, undefined, filterPreviewKey(f, "step")).data).toBeUndefined();
    expect(previewFor(result, undefined, filterPreviewKey({ ...f, source: f.source + " " }, "noise")).data).toBeUndefined();
  });

  it.each([
    ["a 40 KB file", 40 * 1024, true],
    ["exactly 32 KiB", 32_768, false],
  ])("file size: %s", (_, size, refused) => {
    expect(fileTooLarge(size)).toBe(refused);
  });

  it.each([
    ["no filter", undefined, [], "请先选择滤波器。"],
    ["a blank name", filter("a", "raw_gyro", { name: "  " }), [], "请填写滤波器名称。"],
    ["a multi-byte script over 32,768 bytes but under 32,768 characters", filter("a", "raw_gyro", { source: "滤".repeat(11_000) }), [], "脚本最多为 32 KiB。"],
    ["a bad parameter", filter("a", "raw_gyro"), [{ name: "tau ms", value: "1" }], "参数名需为不重复的字母、数字或下划线，参数值需为有效数值。"],
  ] as const)("refuses %s", (_, f, rows, message) => {
    expect(checkFilter(f as CustomFilter | undefined, rows)).toEqual({ ok: false, message });
  });

  it("accepts a script of exactly 32,768 ASCII bytes", () => {
    expect(checkFilter(filter("a", "raw_gyro", { source: "x".repeat(32_768) }), []).ok).toBe(true);
  });

  it.each([
    ["names of letters, digits and underscores", [{ name: "tau_ms", value: "12" }, { name: "W2", value: "-3.5e2" }], { tau_ms: 12, W2: -350 }],
    ["no rows", [], {}],
    ["a duplicate name", [{ name: "a", value: "1" }, { name: "a", value: "2" }], undefined],
    ["a 49-character name", [{ name: "a".repeat(49), value: "1" }], undefined],
    ["a non-ASCII name", [{ name: "tauµ", value: "1" }], undefined],
    ["a hyphen", [{ name: "tau-ms", value: "1" }], undefined],
    ["an empty name", [{ name: "", value: "1" }], undefined],
    ["a value beyond a million", [{ name: "a", value: "1000001" }], undefined],
    ["a million", [{ name: "a", value: "-1000000" }], { a: -1_000_000 }],
    ["a text value", [{ name: "a", value: "Infinity" }], undefined],
    ["an empty value", [{ name: "a", value: "" }], undefined],
  ] as const)("parameters: %s", (_, rows, want) => {
    expect(paramsOf(rows)).toEqual(want);
  });

  it.each([
    ["disabled", { enabled: false }, { passThrough: false, useCustomFilters: false, steering: false }, { calls: 3 }, "已关闭"],
    ["pass-through without the script switch", {}, { passThrough: true, useCustomFilters: false, steering: false }, undefined, "此模式未执行"],
    ["steering and a later stage", {}, { passThrough: false, useCustomFilters: false, steering: true }, undefined, "此模式未执行"],
    ["bypassed", {}, { passThrough: false, useCustomFilters: false, steering: false }, { bypassed: true, error: "boom", calls: 2 }, "已旁路"],
    ["running", {}, { passThrough: false, useCustomFilters: false, steering: false }, { calls: 2, last_us: 5, max_us: 9 }, "运行中"],
    ["waiting for samples", {}, { passThrough: false, useCustomFilters: false, steering: false }, { calls: 0 }, "待采样"],
    ["not applied yet", {}, { passThrough: false, useCustomFilters: false, steering: false }, undefined, "保存后应用"],
  ] as const)("state: %s", (_, extra, context, run, label) => {
    expect(filterState(filter("a", "before_builtin", extra), context, run).label).toBe(label);
  });

  it("shows timings and the bypass error", () => {
    expect(filterState(filter("a", "raw_gyro"), { passThrough: false, useCustomFilters: false, steering: false }, { bypassed: true, error: "boom", last_us: 4, max_us: 8 })).toEqual({
      label: "已旁路",
      title: "boom",
      timing: " · 4 µs / 8 µs",
    });
  });

  it("move within their stage and save in place", () => {
    const list = [filter("a", "raw_gyro"), filter("b", "before_builtin"), filter("c", "raw_gyro")];
    expect(moveFilter(list, "c", -1).map((f) => f.id)).toEqual(["c", "b", "a"]);
    expect(moveFilter(list, "b", -1).map((f) => f.id)).toEqual(["a", "b", "c"]);
    expect(saveFilter(list, { ...list[1]!, name: "x" }).map((f) => f.name)).toEqual(["自定义滤波", "x", "自定义滤波"]);
    expect(saveFilter(list, filter("d", "raw_gyro")).length).toBe(4);
  });
});

describe("filter preview plot", () => {
  const sample = (x: number, out = x) => ({ input: [x, -x, 0], output: [out, -out, 0] });
  // [case, samples, axis, the value at the origin (the 0 % tick), view, first input point, last output point]
  it.each<[string, ReturnType<typeof sample>[], number, number, { x: number; y: number }, number[], number[]]>([
    ["a positive signal starts at 0", [sample(0), sample(60), sample(120, 90)], 0, 0, { x: 4, y: 120 }, [0, 0], [4, 90]],
    ["a negative axis starts at its smallest value", [sample(0), sample(60), sample(120, 90)], 1, -120, { x: 4, y: 120 }, [0, 120], [4, 30]],
    ["a signal on both sides spans both, 0 on a mark", [sample(-30), sample(50)], 0, -50, { x: 2, y: 100 }, [0, 20], [2, 100]],
    ["a still signal keeps a range of 1", [sample(0), sample(0)], 2, 0, { x: 2, y: 1 }, [0, 0], [2, 0]],
    ["an uneven peak widens the range to round quarter marks", [sample(0), sample(369.375)], 0, 0, { x: 2, y: 400 }, [0, 0], [2, 369.375]],
    ["an uneven low end starts at a round step, 0 on a mark", [sample(-37.5), sample(50)], 0, -50, { x: 2, y: 100 }, [0, 12.5], [2, 100]],
    ["a span around 0 of 188", [sample(-92), sample(96)], 0, -100, { x: 2, y: 200 }, [0, 8], [2, 196]],
  ])("%s", (_, points, axis, low, view, first, last) => {
    const plot = filterPreviewPlot(points, axis);
    expect(plot.origin).toEqual({ x: 0, y: low });
    expect(plot.view).toEqual(view);
    expect(plot.input[0]).toEqual(first);
    expect(plot.output.at(-1)).toEqual(last);
  });

  it("leaves out samples a script returned as non-finite", () => {
    const plot = filterPreviewPlot([sample(1), { input: [Number.NaN, 0, 0], output: [Number.POSITIVE_INFINITY, 0, 0] }, sample(3)], 0);
    expect(plot.input).toEqual([[0, 1], [4, 3]]);
    expect(plot.view.y).toBe(3);
  });
});
