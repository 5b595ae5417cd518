import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  canCreate,
  type ConversionReport,
  decodeText,
  defaultFilter,
  filterLines,
  MAX_FILES,
  NOT_TEXT,
  withMainFile,
  withRelatedFile,
} from "./decode";

const gbk = new Uint8Array(readFileSync(fileURLToPath(new URL("./testdata/gbk.txt", import.meta.url))));
const utf16 = (text: string, bigEndian: boolean) => {
  const out = [bigEndian ? 0xfe : 0xff, bigEndian ? 0xff : 0xfe];
  for (const c of text) {
    const u = c.charCodeAt(0);
    out.push(...(bigEndian ? [u >> 8, u & 255] : [u & 255, u >> 8]));
  }
  return new Uint8Array(out);
};

describe("text file decoding", () => {
  it.each([
    ["UTF-16 LE by its BOM", utf16("ZL = 左键", false), "ZL = 左键", "UTF-16 LE"],
    ["UTF-16 BE by its BOM", utf16("ZL = 左键", true), "ZL = 左键", "UTF-16 BE"],
    ["UTF-8", new TextEncoder().encode("ZR = 鼠标右键"), "ZR = 鼠标右键", "UTF-8"],
    ["GBK made with iconv", gbk, "# 扳机设置\nZL = 鼠标左键\n", "GB18030"],
  ])("reads %s", (_, bytes, text, encoding) => {
    expect(decodeText("a.txt", bytes)).toEqual({ name: "a.txt", text, encoding });
  });

  it.each([
    ["a NUL", new Uint8Array([0x41, 0x00, 0x42])],
    ["an odd UTF-16 length", new Uint8Array([0xff, 0xfe, 0x41, 0x00, 0x42])],
    ["bytes neither UTF-8 nor GB18030", new Uint8Array([0x41, 0x81, 0x20, 0x42])],
  ])("refuses %s", (_, bytes) => {
    expect(() => decodeText("a.bin", bytes)).toThrow(NOT_TEXT);
  });

  it("never throws anything but its refusal on random bytes", () => {
    let seed = 99;
    const random = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
    for (let i = 0; i < 2000; i++) {
      const bytes = new Uint8Array(Math.floor(random() * 64)).map(() => Math.floor(random() * 256));
      if (random() < 0.2) bytes.set([0xff, 0xfe].slice(0, bytes.length));
      try {
        decodeText("r", bytes);
      } catch (error) {
        expect((error as Error).message).toBe(NOT_TEXT);
      }
    }
  });
});

describe("import files and report", () => {
  const f = (name: string) => ({ name, text: "" });

  it("drops the related files for a TOML main file and keeps at most 16", () => {
    const files = [f("main.txt"), f("a.txt"), f("b.txt")];
    expect(withMainFile(files, f("new.txt")).map((x) => x.name)).toEqual(["new.txt", "a.txt", "b.txt"]);
    expect(withMainFile(files, f("p.TOML")).map((x) => x.name)).toEqual(["p.TOML"]);
    expect(withRelatedFile([f("p.toml")], f("a.txt"))).toHaveLength(1);
    let list = [f("main.txt")];
    for (let i = 0; i < 20; i++) list = withRelatedFile(list, f(`${i}.txt`));
    expect(list).toHaveLength(MAX_FILES);
  });

  const report = (converted: number, approximate: number, skipped: number): ConversionReport => ({
    profile: { name: "JSM", actions: [] },
    converted, approximate, skipped, warnings: [],
    lines: [
      { file: "m.txt", line: 1, status: "converted", source: "ZL = LMOUSE", message: "" },
      { file: "m.txt", line: 2, status: "skipped", source: "X = ???", message: "" },
      { file: "m.txt", line: 3, status: "approximate", source: "Y = ...", message: "" },
    ],
  });

  it.each([
    [report(3, 0, 0), "all"],
    [report(1, 1, 0), "review"],
    [report(1, 0, 1), "review"],
  ])("starts the filter by the counts", (r, filter) => {
    expect(defaultFilter(r)).toBe(filter);
  });

  it("filters lines", () => {
    expect(filterLines(report(1, 1, 1).lines, "review").map((l) => l.line)).toEqual([2, 3]);
    expect(filterLines(report(1, 1, 1).lines, "converted").map((l) => l.line)).toEqual([1]);
  });

  it("keeps 创建新配置 disabled with nothing converted", () => {
    expect(canCreate(report(0, 0, 4), "JSM", true, false)).toBe(false);
    expect(canCreate(report(0, 1, 4), "JSM", true, false)).toBe(true);
    expect(canCreate(report(1, 0, 0), "  ", true, false)).toBe(false);
    expect(canCreate(report(1, 0, 0), "JSM", false, false)).toBe(false);
    expect(canCreate(report(1, 0, 0), "JSM", true, true)).toBe(false);
  });
});
