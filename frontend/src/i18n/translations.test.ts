import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { hanLiterals } from "../../scripts/han-literals";
import { checkTableEntries, parseTableDocument } from "./table-rules";
import { hasTranslation } from "./translate";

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
    const root = fileURLToPath(new URL("..", import.meta.url));
    const missing = hanLiterals(root)
      .filter(({ text }) => !hasTranslation(text) && !hasTranslation(text.replace(/\{\d+\}/g, "0")))
      .map(({ file, line, text }) => `${file}:${line}: ${JSON.stringify(text)}`);
    expect(missing).toEqual([]);
    // Parses every source file: a generous limit for a loaded machine.
  }, 120_000);
});
