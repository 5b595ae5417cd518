// The community catalogue, downloaded by the page itself: a bounded, credential-free fetch of
// "index.json" and the profile texts beside it, and one validator of every field.
export const CATALOGUE_INVALID = "社区配置目录格式无效";
export const CONNECT_FAILED = "无法连接 GitHub，请稍后重试";
export const READ_FAILED = "无法读取社区配置，请稍后重试";
export const TOO_LARGE = "社区配置文件过大";
export const COMMUNITY_NOT_FOUND = "找不到这个社区配置码，请核对后重试";

export const MAX_BYTES = 512 * 1024;
export const FETCH_TIMEOUT_MS = 12_000;
export const MAX_ENTRIES = 500;

declare const __PIVORA_CATALOGUE_BASE__: string | undefined;

/**
 * The published catalogue's directory, from the build setting that also puts it into the desktop
 * program's connect-src; empty in a build without a catalogue.
 */
export const COMMUNITY_BASE: string = typeof __PIVORA_CATALOGUE_BASE__ === "string" ? __PIVORA_CATALOGUE_BASE__ : "";
export const NO_CATALOGUE = "此版本没有设置社区配置目录";

export const OUTPUTS = ["none", "xbox_360", "dualshock_4", "dualsense"] as const;
export type OutputKind = (typeof OUTPUTS)[number];

export const OUTPUT_NAMES: Record<string, string> = {
  none: "键盘与鼠标",
  xbox_360: "Xbox 360",
  dualshock_4: "DualShock 4（PS4）",
  dualsense: "DualSense（PS5）",
};

export interface CommunityEntry {
  sha256: string;
  code: string;
  name: string;
  game: string;
  author: string;
  controller: string;
  description: string;
  notes: string;
  verified: boolean;
  output: OutputKind;
}

class Refused extends Error {}

const length = (text: string) => Array.from(text).length;

function text(value: unknown, min: number, max: number): string {
  if (typeof value !== "string") throw new Refused();
  const n = length(value);
  if (n < min || n > max) throw new Refused();
  return value;
}

function entryOf(value: unknown): CommunityEntry {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Refused();
  const v = value as Record<string, unknown>;
  const sha256 = v.sha256;
  if (typeof sha256 !== "string" || !/^[0-9a-f]{64}$/.test(sha256)) throw new Refused();
  if (v.code !== `PV-${sha256.slice(0, 8).toUpperCase()}`) throw new Refused();
  const name = text(v.name, 1, 120);
  if (name.trim() === "") throw new Refused();
  if (typeof v.verified !== "boolean") throw new Refused();
  if (typeof v.output !== "string" || !(OUTPUTS as readonly string[]).includes(v.output)) throw new Refused();
  return {
    sha256,
    code: v.code,
    name,
    game: text(v.game, 1, 100),
    author: text(v.author, 1, 100),
    controller: text(v.controller, 1, 160),
    description: text(v.description, 1, 600),
    notes: text(v.notes, 0, 1200),
    verified: v.verified,
    output: v.output as OutputKind,
  };
}

/** Checks a parsed document; any violation refuses the whole catalogue. Never throws anything else. */
export function validateCatalogue(document: unknown): CommunityEntry[] {
  try {
    if (typeof document !== "object" || document === null || Array.isArray(document)) throw new Refused();
    const d = document as Record<string, unknown>;
    if (d.version !== 1 || !Array.isArray(d.profiles) || d.profiles.length > MAX_ENTRIES) throw new Refused();
    const entries = d.profiles.map(entryOf);
    if (new Set(entries.map((e) => e.code)).size !== entries.length) throw new Refused();
    return entries;
  } catch {
    throw new Error(CATALOGUE_INVALID);
  }
}

/** Strict UTF-8 and JSON, then the validator. */
export function parseCatalogue(bytes: Uint8Array): CommunityEntry[] {
  let document: unknown;
  try {
    document = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw new Error(CATALOGUE_INVALID);
  }
  return validateCatalogue(document);
}

/** A profile text of the catalogue: strict UTF-8 under the same limits. */
export function profileText(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw new Error(CATALOGUE_INVALID);
  }
}

export interface FetchOptions {
  /** Aborts the fetch when the list closes. */
  signal?: AbortSignal;
  timeoutMs?: number;
  fetcher?: typeof fetch;
}

/**
 * Fetches `url` without credentials, redirects or the HTTP cache, aborted after 12 s or by the
 * caller. The body is read as a stream and abandoned past 512 KiB; a declared length above that
 * is refused before reading.
 */
export async function fetchLimited(url: string, options: FetchOptions = {}): Promise<Uint8Array> {
  const controller = new AbortController();
  const abort = () => controller.abort();
  const timer = setTimeout(abort, options.timeoutMs ?? FETCH_TIMEOUT_MS);
  if (options.signal?.aborted) abort();
  options.signal?.addEventListener("abort", abort);
  const fetcher = options.fetcher ?? fetch;
  try {
    let response: Response;
    try {
      response = await fetcher(url, { credentials: "omit", redirect: "manual", cache: "no-store", signal: controller.signal });
    } catch {
      throw new Error(CONNECT_FAILED);
    }
    if (response.type === "opaqueredirect" || !response.ok || !response.body) {
      void response.body?.cancel().catch(() => undefined);
      throw new Error(READ_FAILED);
    }
    const declared = response.headers.get("content-length");
    if (declared !== null && Number(declared) > MAX_BYTES) {
      void response.body.cancel().catch(() => undefined);
      throw new Error(TOO_LARGE);
    }
    const reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let total = 0;
    for (;;) {
      let part: ReadableStreamReadResult<Uint8Array>;
      try {
        part = await reader.read();
      } catch {
        throw new Error(controller.signal.aborted && !options.signal?.aborted ? CONNECT_FAILED : READ_FAILED);
      }
      if (part.done) break;
      total += part.value.byteLength;
      if (total > MAX_BYTES) {
        void reader.cancel().catch(() => undefined);
        throw new Error(TOO_LARGE);
      }
      chunks.push(part.value);
    }
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.byteLength;
    }
    return bytes;
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener("abort", abort);
  }
}

export interface CatalogueSource {
  base: string;
  fetch?: typeof fetch;
  timeoutMs?: number;
}

/** The parsed catalogue, cached for the life of the page. */
export class CommunityCatalogue {
  private cached: CommunityEntry[] | undefined;

  constructor(private readonly source: CatalogueSource = { base: COMMUNITY_BASE }) {}

  private options(signal?: AbortSignal): FetchOptions {
    return { signal, fetcher: this.source.fetch, timeoutMs: this.source.timeoutMs };
  }

  /** The catalogue and whether it came from the cache. */
  async load(refresh: boolean, signal?: AbortSignal): Promise<{ entries: CommunityEntry[]; fromCache: boolean }> {
    if (this.cached && !refresh) return { entries: this.cached, fromCache: true };
    if (!this.source.base) throw new Error(NO_CATALOGUE);
    const entries = parseCatalogue(await fetchLimited(new URL("index.json", this.source.base).href, this.options(signal)));
    this.cached = entries;
    return { entries, fromCache: false };
  }

  /** The entry of a community code typed in any case; a cached miss fetches once more. */
  async find(code: string, signal?: AbortSignal): Promise<CommunityEntry> {
    const wanted = code.trim().toUpperCase();
    let { entries, fromCache } = await this.load(false, signal);
    let entry = entries.find((e) => e.code === wanted);
    if (!entry && fromCache) {
      ({ entries } = await this.load(true, signal));
      entry = entries.find((e) => e.code === wanted);
    }
    if (!entry) throw new Error(COMMUNITY_NOT_FOUND);
    return entry;
  }

  async profile(entry: CommunityEntry, signal?: AbortSignal): Promise<string> {
    const url = new URL(`profiles/${entry.sha256}.toml`, this.source.base).href;
    return profileText(await fetchLimited(url, this.options(signal)));
  }
}

/** Catalogue search: every term must occur in name, game, author, controller or code. */
export function filterCommunity(entries: readonly CommunityEntry[], query: string, output: string): CommunityEntry[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean);
  return entries.filter((e) => {
    if (output !== "" && e.output !== output) return false;
    const hay = [e.name, e.game, e.author, e.controller, e.code].join("\n").toLowerCase();
    return terms.every((t) => hay.includes(t));
  });
}

export const COMMUNITY_MISMATCH = "社区配置与目录信息不一致";

/** The previewed profile of a community entry must carry the entry's name and output. */
export function checkCommunityPreview(entry: CommunityEntry, profile: { name?: unknown; virtual_gamepad?: unknown }): void {
  if (profile.name !== entry.name || (profile.virtual_gamepad ?? "none") !== entry.output) throw new Error(COMMUNITY_MISMATCH);
}
