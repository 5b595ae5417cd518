import { describe, expect, it } from "vitest";
import { cppTexts, tsTexts } from "./han-literals";

describe("C++ texts", () => {
  it.each([
    ["a constant", 'inline constexpr char kStop[] = "映射已停止";', ["映射已停止"]],
    ["adjacent literals joined", 'const char* t = "请先停止映射，"\n    "再恢复隐藏规则";', ["请先停止映射，再恢复隐藏规则"]],
    ["a value put in with +", 'return "引擎启动失败：" + spawned.error();', ["引擎启动失败：{0}"]],
    [
      "values on both sides",
      'return "配置 " + std::string(id) + " 未加载：" + error.render() + "。原文件已保留。";',
      ["配置 {0} 未加载：{1}。原文件已保留。"],
    ],
    [
      "a wrapped literal and a bracketed choice",
      'm = std::string("六面校准：将 ") + (positive ? "+" : "−") + axis_label(a) + " 轴朝上";',
      ["六面校准：将 {0}{1} 轴朝上"],
    ],
    ["format fields", 'fmt::format("第 {} 份配置无效：{}", i + 1, e.render())', ["第 {0} 份配置无效：{1}"]],
    ["numbered and typed fields, escaped braces", 'fmt::format("{1} 需为 {0:.2f} {{x}}", a, b)', ["{1} 需为 {0} {x}"]],
    ["an error wrapping a cause", 'return Error::wrap("转换后的配置校验失败", valid.error());', ["转换后的配置校验失败: {0}"]],
    ["a formatted error wrapping a cause", 'Error::wrap(fmt::format("配置层组合 {} 无效", names), r.error())', ["配置层组合 {0} 无效: {1}"]],
    ["each side of a choice", 'out = tr(v, yaw ? "水平测量已完成" : "垂直测量已完成");', ["水平测量已完成", "垂直测量已完成"]],
    ["a compound assignment is no chain", 'out.body += tr(view, "手柄净转角");', ["手柄净转角"]],
    ["escapes", 'const char* t = "第一行\\n\\"引号\\"";', ['第一行\n"引号"']],
    ["a raw literal", 'auto t = R"x(保存"配置")x";', ['保存"配置"']],
    ["comments and English are skipped", '// 注释\n/* 说明 */ const char* t = "English";', []],
    ["a character literal does not open a text", "char c = '\"'; const char* t = \"保存\";", ["保存"]],
  ])("finds %s", (_, source, texts) => {
    expect(cppTexts(source).map((t) => t.text)).toEqual(texts);
  });

  it("reports the line of each text", () => {
    expect(cppTexts('int a;\n/* x\ny */\nconst char* t = "保存";').map((t) => t.line)).toEqual([4]);
  });
});

describe("TypeScript texts", () => {
  it.each([
    ["a literal", 'const t = "保存";', ["保存"]],
    ["a template with values", "const t = `已填 ${a} / ${b}`;", ["已填 {0} / {1}"]],
    ["a chain with +", 'const t = "配置 " + id + " 未加载";', ["配置 {0} 未加载"]],
    ["a call inside a chain is a text of its own", 'const t = translateText("编辑层：") + name;', ["编辑层："]],
    ["JSX text", "const e = <p>正在载入</p>;", ["正在载入"]],
    ['texts inside translate="no"', 'const e = <p translate="no">{translateText("待绑定手柄")}</p>;', ["待绑定手柄"]],
  ])("finds %s", (_, source, texts) => {
    expect(tsTexts("x.tsx", source).map((t) => t.text)).toEqual(texts);
  });
});
