// Chinese-to-English translation of interface texts with the shared table. A hit costs one map
// probe after white-space normalisation; slot patterns are tried only after a miss.
import tableDocument from "./translations.json";
import { currentLanguage } from "./language";

const table = new Map<string, string>(Object.entries(tableDocument as Record<string, string>));

export interface SlotPattern {
  /** The table key the pattern was built from. */
  key: string;
  regex: RegExp;
  target: string;
  slots: number[];
  weight: number;
  /** The literal pieces between the slots, for a cheap in-order test before the regex runs. */
  pieces: string[];
}

const SLOT = /\{(\d+)\}/g;

function escapeRegex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
}

export function buildSlotPattern(key: string, target: string): SlotPattern | undefined {
  const slots: number[] = [];
  const pieces: string[] = [];
  let source = "^";
  let last = 0;
  for (const match of key.matchAll(SLOT)) {
    const piece = key.slice(last, match.index);
    pieces.push(piece);
    source += escapeRegex(piece) + "([\\s\\S]*?)";
    slots.push(Number(match[1]));
    last = match.index + match[0].length;
  }
  if (slots.length === 0) return undefined;
  const tail = key.slice(last);
  pieces.push(tail);
  source += escapeRegex(tail) + "$";
  const weight = pieces.reduce((sum, piece) => sum + piece.length, 0);
  return { key, regex: new RegExp(source), target, slots, weight, pieces };
}

function buildPatterns(entries: Iterable<[string, string]>): SlotPattern[] {
  const patterns: SlotPattern[] = [];
  for (const [key, value] of entries) {
    const pattern = buildSlotPattern(key, value);
    if (pattern) patterns.push(pattern);
  }
  // Array.prototype.sort is stable: equal weights keep the table's order.
  return patterns.sort((a, b) => b.weight - a.weight);
}

const patterns = buildPatterns(table);

export function slotPatterns(): readonly SlotPattern[] {
  return patterns;
}

export function normaliseText(text: string): string {
  return text.trim().replace(/\s+/g, " ");
}

/** Whether the literal pieces occur in order, anchored at both ends; a miss skips the regex. */
function piecesFit(pieces: string[], text: string): boolean {
  const first = pieces[0] ?? "";
  const lastPiece = pieces[pieces.length - 1] ?? "";
  if (!text.startsWith(first) || !text.endsWith(lastPiece)) return false;
  if (first.length + lastPiece.length > text.length) return false;
  let at = first.length;
  for (let i = 1; i < pieces.length - 1; i++) {
    const found = text.indexOf(pieces[i] ?? "", at);
    if (found < 0) return false;
    at = found + (pieces[i] ?? "").length;
  }
  return at <= text.length - lastPiece.length;
}

const ERROR_PREFIX = "Error: ";

function toEnglish(text: string): string {
  const normal = normaliseText(text);
  if (normal.startsWith(ERROR_PREFIX)) {
    return ERROR_PREFIX + toEnglish(normal.slice(ERROR_PREFIX.length));
  }
  const hit = table.get(normal);
  if (hit !== undefined) {
    const start = text.length - text.trimStart().length;
    const end = text.trimEnd().length;
    return text.slice(0, start) + hit + text.slice(end);
  }
  for (const pattern of patterns) {
    if (!piecesFit(pattern.pieces, normal)) continue;
    const match = pattern.regex.exec(normal);
    if (!match) continue;
    const bySlot = new Map<number, string>();
    pattern.slots.forEach((slot, i) => bySlot.set(slot, toEnglish(match[i + 1] ?? "")));
    return pattern.target.replace(SLOT, (_, slot: string) => bySlot.get(Number(slot)) ?? "");
  }
  return text;
}

/** The text in the interface language. */
export function translateText(text: string): string {
  if (currentLanguage() !== "en") return text;
  return toEnglish(text);
}

/** Whether the table translates the text (an exact key or a slot pattern). */
export function hasTranslation(text: string): boolean {
  const normal = normaliseText(text);
  if (normal.startsWith(ERROR_PREFIX)) return hasTranslation(normal.slice(ERROR_PREFIX.length));
  if (table.has(normal)) return true;
  return patterns.some((p) => piecesFit(p.pieces, normal) && p.regex.test(normal));
}
