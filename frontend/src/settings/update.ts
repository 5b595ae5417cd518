// The software update panel's sequencing: the source it asks, when it checks, what a transfer
// shows, and a generation that drops the results of an earlier source or owner.
import type { Settings } from "../bridge/types";

export type UpdateSource = "github" | "sealos";
export type Activity = "none" | "checking" | "downloading" | "ready" | "installing";

export interface CheckResult {
  state: "current" | "available" | "unpublished";
  mode: "portable" | "development" | string;
  version?: string;
  notes?: string;
}

export interface Transfer {
  received: number;
  total?: number | null;
}

export const FIRST_CHECK_MS = 2500;

export function updateSource(settings: Settings | undefined, language: string): UpdateSource | undefined {
  if (!settings) return undefined;
  const stored = settings.update_source;
  if (stored === "github" || stored === "sealos") return stored;
  return language === "en" ? "github" : "sealos";
}

export function defaultSourceName(language: string): string {
  return language === "en" ? "GitHub" : "Sealos";
}

/** The transfer as shown: a percentage when the total is known, else megabytes. */
export function transferText(transfer: Transfer | undefined): { label: string; amount: string; percent?: number } {
  const received = transfer?.received ?? 0;
  const total = transfer?.total;
  if (total && total > 0) {
    const percent = Math.min(100, Math.floor((100 * received) / total));
    return { label: percent >= 100 ? "正在验证更新包…" : "正在下载更新…", amount: `${percent}%`, percent };
  }
  return { label: "正在下载更新…", amount: `${(received / (1024 * 1024)).toFixed(1)} MB` };
}

export interface UpdateHost {
  hasBridge(): boolean;
  check(source: UpdateSource): Promise<CheckResult>;
  download(source: UpdateSource, version: string, progress: (t: Transfer) => void): Promise<unknown>;
  install(source: UpdateSource, version: string): Promise<unknown>;
  changed(): void;
}

export interface UpdateState {
  source?: UpdateSource;
  activity: Activity;
  result?: CheckResult;
  transfer?: Transfer;
  error?: string;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class UpdateController {
  state: UpdateState = { activity: "none" };
  private generation = 0;
  private checkedGeneration = -1;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly host: UpdateHost) {}

  private set(changes: Partial<UpdateState>): void {
    this.state = { ...this.state, ...changes };
    this.host.changed();
  }

  get release(): CheckResult | undefined {
    return this.state.result?.state === "available" ? this.state.result : undefined;
  }

  /** A newly known or changed source resets the panel and schedules a check. */
  setSource(source: UpdateSource | undefined): void {
    if (source === this.state.source || source === undefined) return;
    const earlier = this.state.source;
    this.generation++;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.state = { source, activity: "none" };
    this.host.changed();
    const generation = this.generation;
    this.timer = setTimeout(() => {
      if (generation === this.generation && this.checkedGeneration !== generation) void this.check();
    }, earlier === undefined ? FIRST_CHECK_MS : 0);
  }

  dispose(): void {
    this.generation++;
    if (this.timer !== undefined) clearTimeout(this.timer);
  }

  async check(): Promise<void> {
    const source = this.state.source;
    if (!this.host.hasBridge() || !source || this.state.activity !== "none") return;
    const generation = this.generation;
    this.checkedGeneration = generation;
    this.set({ activity: "checking", error: undefined });
    try {
      const result = await this.host.check(source);
      if (generation === this.generation) this.set({ result, activity: "none" });
    } catch (error) {
      if (generation === this.generation) this.set({ error: message(error), activity: "none" });
    }
  }

  async download(): Promise<void> {
    const source = this.state.source;
    const release = this.release;
    if (!source || !release?.version || this.state.activity !== "none") return;
    const generation = this.generation;
    this.set({ activity: "downloading", transfer: { received: 0 }, error: undefined });
    try {
      await this.host.download(source, release.version, (transfer) => {
        if (generation === this.generation) this.set({ transfer });
      });
      if (generation === this.generation) this.set({ activity: "ready" });
    } catch (error) {
      if (generation === this.generation) this.set({ error: message(error), activity: "none" });
    }
  }

  async install(): Promise<void> {
    const source = this.state.source;
    const release = this.release;
    if (!source || !release?.version || this.state.activity !== "ready") return;
    const generation = this.generation;
    this.set({ activity: "installing", error: undefined });
    try {
      await this.host.install(source, release.version);
    } catch (error) {
      if (generation === this.generation) this.set({ error: message(error), activity: "ready" });
    }
  }
}

export const BLOCK_DIRTY = "请先保存或撤销当前配置的修改。";
export const BLOCK_CAPTURE = "请先结束录入或校准，再安装更新。";
export const BLOCK_BUSY = "请等待当前操作完成。";

export function installBlock(s: {
  dirty: boolean;
  captureOrCalibration: boolean;
  busy: boolean;
}): string | undefined {
  if (s.dirty) return BLOCK_DIRTY;
  if (s.captureOrCalibration) return BLOCK_CAPTURE;
  if (s.busy) return BLOCK_BUSY;
  return undefined;
}
