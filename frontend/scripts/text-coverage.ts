// Whether the translation table covers a Chinese text of the sources the way the pages translate
// it. A fixed text needs a row of its own: a slot pattern that happens to match it would render
// part of it as a value ("打开官方安装说明" through "{0}说明" as "About 打开官方安装"). A text with
// values ("{N}") is covered by its own slot row, or by the slot pattern the pages would pick,
// provided every Chinese piece that pattern leaves to a slot is covered in turn.
import tableDocument from "../src/i18n/translations.json";
import { normaliseText, slotPatterns } from "../src/i18n/translate";

const table = new Map<string, string>(Object.entries(tableDocument as Record<string, string>));
// Han, and the full-width punctuation that goes with it: a "？" left to a slot shows in English.
const HAN = /[\p{Script=Han}、，。：；！？「」（）]/u;
const SLOT = /\{(\d+)\}/g;
const HAS_SLOT = /\{\d+\}/;
const HAS_VALUE = /\u{E000}\d+\u{E001}/u;
// A value of the source text: private-use brackets around the slot number, never Han, never in
// a key.
const value = (n: string) => `\u{E000}${n}\u{E001}`;
const VALUE = /\u{E000}(\d+)\u{E001}/gu;

/** Why the text is not covered, or undefined when it is. */
export function coverageProblem(text: string): string | undefined {
  const normal = normaliseText(text);
  if (!HAN.test(normal.replace(VALUE, ""))) return undefined;
  if (table.has(normal.replace(VALUE, "{$1}"))) return undefined;
  if (!HAS_SLOT.test(normal) && !HAS_VALUE.test(normal)) {
    // A fixed piece that the code puts before a value ("引擎启动失败：") or after one: the first
    // or last piece of a slot row, ending or starting at the value's colon or bracket.
    const patterns = slotPatterns();
    const before = /[：:（(]$/.test(normal) && patterns.some((p) => p.pieces[0]?.trim() === normal);
    const after = /^[）)]/.test(normal) && patterns.some((p) => p.pieces[p.pieces.length - 1]?.trim() === normal);
    if (before || after) return undefined;
    const taken = patterns.find((p) => p.regex.test(normal));
    return taken
      ? `has no row; the slot pattern ${JSON.stringify(taken.key)} would take it`
      : "has no row";
  }
  const withValues = normal.replace(SLOT, (_, n: string) => value(n));
  for (const pattern of slotPatterns()) {
    const match = pattern.regex.exec(withValues);
    if (!match) continue;
    for (const capture of match.slice(1)) {
      const inner = coverageProblem(capture ?? "");
      if (inner) return `its slot value ${JSON.stringify(capture?.replace(VALUE, "{$1}"))} ${inner}`;
    }
    return undefined;
  }
  return "has no row, nor a slot row that matches it";
}
