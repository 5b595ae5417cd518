// The text form of a game curve, shared by the paste dialog and the point inspector: one point a
// line (x, y and an optional segment exponent), in percent or as fractions. Numbers follow a
// strict decimal grammar, and the curve rules are checked in single precision as the program does.
import { translateText } from "../i18n/translate";
import { f32 } from "./f32";

export type CurvePoint = number[];

export const MIN_ROWS = 2;
export const MAX_ROWS = 256;

export const TEXT_MESSAGES = {
  columns: "第 {0} 行需要两列数值，可选第三列段指数。",
  count: "分段曲线需包含 2 到 256 个点。",
  range: "第 {0} 行的推杆量和游戏转速必须在 0% 到 100% 之间。",
  exponent: "第 {0} 行的段指数必须是有限正数。",
  order: "第 {0} 行的推杆量必须递增，游戏转速可以持平或增加。",
  ends: "分段曲线的起点和终点必须分别是 (0%, 0%) 和 (100%, 100%)。",
  lastExponent: "终点没有下一段，段指数请留空或填 1。",
} as const;

export type TextMessage = keyof typeof TEXT_MESSAGES;

export type ParseResult = { ok: true; points: CurvePoint[] } | { ok: false; message: TextMessage; row?: number };

/** The message as the user reads it, with the row number in place. */
export function messageText(result: { message: TextMessage; row?: number }): string {
  return translateText(TEXT_MESSAGES[result.message]).replace("{0}", String(result.row ?? ""));
}

const NUMBER = /^[+-]?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?$/;

/** A plain decimal number, or undefined: no hex, no Infinity, no dangling exponent, no blanks. */
export function strictNumber(text: string): number | undefined {
  const trimmed = text.trim();
  if (!NUMBER.test(trimmed)) return undefined;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : undefined;
}

const PERCENT = /[%％]$/;

function value(text: string): number | undefined {
  return strictNumber(text.trim().replace(PERCENT, ""));
}

function splitLine(line: string): string[] {
  if (/[,，]/.test(line)) return line.split(/[,，]/).map((c) => c.trim());
  if (line.includes("\t")) return line.split("\t").map((c) => c.trim());
  return line.trim().split(/\s+/);
}

export function parseCurveText(text: string): ParseResult {
  const lines = text.split(/\r\n|\r|\n|;|；/);
  const rows: { cells: string[] }[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i] ?? "";
    if (line.trim() === "") continue;
    const cells = splitLine(line);
    if (cells.length < 2 || cells.length > 3) return { ok: false, message: "columns", row: i + 1 };
    rows.push({ cells });
  }
  if (rows.length < MIN_ROWS || rows.length > MAX_ROWS) return { ok: false, message: "count" };
  const last = rows[rows.length - 1]!.cells;
  const fractions = !/[%％]/.test(text) && strictNumber(last[0] ?? "") === 1 && strictNumber(last[1] ?? "") === 1;
  const scale = fractions ? 1 : 100;
  const points: CurvePoint[] = [];
  for (let i = 0; i < rows.length; i++) {
    const row = i + 1;
    const cells = rows[i]!.cells;
    const rawX = value(cells[0] ?? "");
    const rawY = value(cells[1] ?? "");
    if (rawX === undefined || rawY === undefined) return { ok: false, message: "range", row };
    const x = rawX / scale;
    const y = rawY / scale;
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return { ok: false, message: "range", row };
    let exponent = 1;
    const third = (cells[2] ?? "").trim();
    if (third !== "") {
      const e = strictNumber(third);
      const single = e === undefined ? NaN : f32(e);
      if (!(single > 0) || !Number.isFinite(single) || !Number.isFinite(f32(1 / single))) return { ok: false, message: "exponent", row };
      exponent = e!;
    }
    const previous = points[points.length - 1];
    if (previous && (!(f32(x) > f32(previous[0]!)) || f32(y) < f32(previous[1]!))) return { ok: false, message: "order", row };
    points.push(exponent === 1 ? [x, y] : [x, y, exponent]);
  }
  const first = points[0]!;
  const end = points[points.length - 1]!;
  if (first[0] !== 0 || first[1] !== 0 || end[0] !== 1 || end[1] !== 1) return { ok: false, message: "ends" };
  if (end.length > 2) return { ok: false, message: "lastExponent" };
  return { ok: true, points };
}

const percent = (v: number) => String(Math.round(v * 100 * 10000) / 10000);

/** The points in percent, one a line: "x, y" or "x, y, exponent". */
export function formatCurveText(points: readonly CurvePoint[]): string {
  return points
    .map((p) => {
      const cells = [percent(p[0] ?? 0), percent(p[1] ?? 0)];
      if (p.length > 2 && p[2] !== 1) cells.push(String(p[2]));
      return cells.join(", ");
    })
    .join("\n");
}
