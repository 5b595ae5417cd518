// Reading a chosen text configuration: BOM-marked UTF-16, else strict UTF-8, else strict GB18030.
export const NOT_TEXT = "请选择文本配置文件。";
export const MAX_FILES = 16;
export const DEFAULT_MAIN_NAME = "手柄配置.txt";

export type Encoding = "UTF-16 LE" | "UTF-16 BE" | "UTF-8" | "GB18030";

export interface DecodedFile {
  name: string;
  text: string;
  encoding: Encoding;
}

function strict(label: string, bytes: Uint8Array): string | undefined {
  try {
    return new TextDecoder(label, { fatal: true, ignoreBOM: false }).decode(bytes);
  } catch {
    return undefined;
  }
}

/** Decodes a file's bytes; a file no decoder accepts, or text with a NUL, is refused. */
export function decodeText(name: string, bytes: Uint8Array): DecodedFile {
  let text: string | undefined;
  let encoding: Encoding;
  if (bytes[0] === 0xff && bytes[1] === 0xfe) {
    encoding = "UTF-16 LE";
    text = strict("utf-16le", bytes);
  } else if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    encoding = "UTF-16 BE";
    text = strict("utf-16be", bytes);
  } else {
    encoding = "UTF-8";
    text = strict("utf-8", bytes);
    if (text === undefined) {
      encoding = "GB18030";
      text = strict("gb18030", bytes);
    }
  }
  if (text === undefined || text.includes("\u0000")) throw new Error(NOT_TEXT);
  return { name, text, encoding };
}

export function isToml(name: string): boolean {
  return /\.toml$/i.test(name);
}

export interface ImportFile {
  name: string;
  text: string;
}

/** A chosen main file replaces the first; a TOML main file drops the related files. */
export function withMainFile(files: readonly ImportFile[], main: ImportFile): ImportFile[] {
  return isToml(main.name) ? [main] : [main, ...files.slice(1)];
}

export function withRelatedFile(files: readonly ImportFile[], file: ImportFile): ImportFile[] {
  if (files.length >= MAX_FILES || isToml(files[0]?.name ?? "")) return [...files];
  return [...files, file];
}

export type LineStatus = "converted" | "approximate" | "skipped" | "ignored" | "overridden" | "included";

export const STATUS_LABELS: Record<LineStatus, string> = {
  converted: "已转换",
  approximate: "需要核验",
  skipped: "未迁移",
  ignored: "程序设置",
  overridden: "已覆盖",
  included: "已展开",
};

export const FILTERS = [
  ["review", "需要处理或核验"],
  ["all", "全部命令"],
  ["converted", "已转换"],
  ["skipped", "未迁移"],
  ["included", "已展开"],
  ["ignored", "程序设置"],
  ["overridden", "已被覆盖"],
] as const;
export type ReportFilter = (typeof FILTERS)[number][0];

export interface ReportLine {
  file: string;
  line: number;
  status: LineStatus;
  source: string;
  message: string;
}

export interface ConversionReport {
  profile: { name: string; actions: unknown[]; gyro?: { enabled?: boolean }; virtual_gamepad?: string };
  converted: number;
  approximate: number;
  skipped: number;
  warnings: string[];
  lines: ReportLine[];
}

export function defaultFilter(report: ConversionReport): ReportFilter {
  return report.approximate > 0 || report.skipped > 0 ? "review" : "all";
}

export function filterLines(lines: readonly ReportLine[], filter: ReportFilter): ReportLine[] {
  if (filter === "all") return [...lines];
  if (filter === "review") return lines.filter((l) => l.status === "approximate" || l.status === "skipped");
  return lines.filter((l) => l.status === filter);
}

export function canCreate(report: ConversionReport, name: string, destinationReady: boolean, working: boolean): boolean {
  return !working && report.converted + report.approximate > 0 && name.trim() !== "" && destinationReady;
}
