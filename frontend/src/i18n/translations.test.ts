import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { hanLiterals, programHanLiterals } from "../../scripts/han-literals";
import { coverageProblem } from "../../scripts/text-coverage";
import { checkTableEntries, parseTableDocument } from "./table-rules";
import { normaliseText } from "./translate";

const documentText = readFileSync(fileURLToPath(new URL("./translations.json", import.meta.url)), "utf8");

describe("translation document", () => {
  it("keeps its layout and rules", () => {
    const { entries, problems } = parseTableDocument(documentText);
    expect(problems).toEqual([]);
    expect(checkTableEntries(entries)).toEqual([]);
    expect(entries.length).toBe(Object.keys(JSON.parse(documentText)).length);
  });

  it.each([
    ["a key with outer white space", '{\n  " 保存": "Save"\n}\n', /not normalised/],
    ["a key with a run of spaces", '{\n  "保存  配置": "Save"\n}\n', /not normalised/],
    ["a duplicate key", '{\n  "保存": "Save",\n  "保存": "Keep"\n}\n', /duplicate of line 2/],
    ["a key equal to its value", '{\n  "OK": "OK"\n}\n', /equals its value/],
    ["slots in another order", '{\n  "从 {0} 到 {1}": "to {1} from {0}"\n}\n', /same order/],
    ["a missing slot", '{\n  "卸载 {0}": "Uninstall"\n}\n', /same order/],
    ["a key made only of slots", '{\n  "{0}{1}": "{0}{1}x"\n}\n', /only of slots/],
    ["a repeated slot", '{\n  "{0} 和 {0}": "{0} and {0}"\n}\n', /slot repeats/],
    ["four-space indent", '{\n    "保存": "Save"\n}\n', /not an entry line/],
    ["a trailing comma", '{\n  "保存": "Save",\n}\n', /not an entry line/],
    ["no final line feed", '{\n  "保存": "Save"\n}', /one object/],
  ])("refuses %s", (_, text, message) => {
    const { entries, problems } = parseTableDocument(text);
    expect([...problems, ...checkTableEntries(entries)].join("\n")).toMatch(message);
  });

  it("translates every Chinese text of the sources", () => {
    const frontend = fileURLToPath(new URL("..", import.meta.url));
    const repository = fileURLToPath(new URL("../../..", import.meta.url));
    const texts = [
      ...hanLiterals(frontend).map((t) => ({ ...t, file: `frontend/src/${t.file}` })),
      ...programHanLiterals(repository),
    ];
    const missing = texts
      .filter((t) => !USER_DATA.some(([file, start]) => t.file === file && t.text.startsWith(start)))
      .flatMap(({ file, line, text }) => {
        const problem = coverageProblem(text);
        return problem ? [`${file}:${line}: ${JSON.stringify(normaliseText(text))} ${problem}`] : [];
      });
    expect(missing).toEqual([]);
    // Parses every source file: a generous limit for a loaded machine.
  }, 120_000);

  it.each([
    ["a fixed text with a row", "保存", undefined],
    ["a message with its slot row", "引擎启动失败：{0}", undefined],
    ["a fixed piece put before a value", "引擎启动失败：", undefined],
    ["a fixed text without a row", "这段文字没有译文", /has no row$/],
    ["a slot row's first piece that does not lead to a value", "正在查看", /has no row/],
    ["a fixed text a slot pattern would take", "打开某某说明", /slot pattern "\{0\}说明" would take it/],
    ["a message without a slot row", "共有 {0} 个未知物件", /nor a slot row/],
    ["a message whose slot value has no row", "配置 {0} 未加载：没有译文的原因", /slot value "没有译文的原因" has no row/],
    ["a message whose value is a number", "第 {0} 行", undefined],
    ["text without Han", "Pivora {0}", undefined],
    ["full-width punctuation left to a slot", "卸载 {0}！", /slot value "\{0\}！" has no row/],
  ])("judges %s", (_, text, problem) => {
    const found = coverageProblem(text);
    if (problem === undefined) expect(found).toBeUndefined();
    else expect(found).toMatch(problem);
  });
});

// Texts with Chinese that are data, not interface: the names of a template's actions (a table
// of their own) and the default profile a text import starts from, whose name is the user's.
const USER_DATA: [file: string, start: string][] = [
  ["desktop/commands/profile_templates.cpp", '{\n  "前进"'],
  ["desktop/jsm_import/convert_files.cpp", "schema_version = 1\nname = "],
  ["host/commands.cpp", "schema_version = 1\nname = "],
];
