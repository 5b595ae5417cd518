// The rules of the translation document: its exact layout (one entry a line, two-space indent,
// a line feed after the closing brace) and the properties of its keys and values. Returns one
// message per broken rule, naming the line.
export interface TableEntry {
  line: number;
  key: string;
  value: string;
}

const SLOT = /\{(\d+)\}/g;

function slotsOf(text: string): string[] {
  return [...text.matchAll(SLOT)].map((m) => m[1] ?? "");
}

export function parseTableDocument(text: string): { entries: TableEntry[]; problems: string[] } {
  const problems: string[] = [];
  const entries: TableEntry[] = [];
  if (!text.startsWith("{\n") || !text.endsWith("\n}\n")) {
    problems.push("the document must be one object starting with '{' and a line feed and ending with '}' and a line feed");
  }
  const lines = text.split("\n");
  const body = lines.slice(1, -2);
  body.forEach((raw, i) => {
    const line = i + 2;
    const last = i === body.length - 1;
    const match = /^ {2}("(?:[^"\\]|\\.)*"): ("(?:[^"\\]|\\.)*")(,?)$/.exec(raw);
    if (!match || (match[3] === ",") === last) {
      problems.push(`line ${line}: not an entry line of the form '  "key": "value",'`);
      return;
    }
    entries.push({ line, key: JSON.parse(match[1] ?? '""'), value: JSON.parse(match[2] ?? '""') });
  });
  return { entries, problems };
}

export function checkTableEntries(entries: readonly TableEntry[]): string[] {
  const problems: string[] = [];
  const seen = new Map<string, number>();
  for (const { line, key, value } of entries) {
    const where = `line ${line} (${JSON.stringify(key)})`;
    if (key !== key.trim().replace(/\s+/g, " ")) problems.push(`${where}: key is not normalised`);
    if (key.length === 0) problems.push(`${where}: empty key`);
    const earlier = seen.get(key);
    if (earlier !== undefined) problems.push(`${where}: duplicate of line ${earlier}`);
    else seen.set(key, line);
    if (key === value) problems.push(`${where}: key equals its value`);
    const keySlots = slotsOf(key);
    if (keySlots.join(",") !== slotsOf(value).join(",")) {
      problems.push(`${where}: value must carry the key's slots in the same order`);
    }
    if (new Set(keySlots).size !== keySlots.length) problems.push(`${where}: a slot repeats`);
    if (keySlots.length > 0 && key.replace(SLOT, "").trim() === "") {
      problems.push(`${where}: a key made only of slots would match every text`);
    }
  }
  return problems;
}
