// The streaming page's request loop: one GET of "/overlay/frame" at a time, aborted after 700 ms,
// the next one 33 ms after a frame with a status, 150 ms after one without and 750 ms after a
// failure. A status is live for 600 ms from its own receive time.
import { type OverlayFrame, readFrame } from "../overlay/reader";

export const TIMEOUT_MS = 700;
export const LIVE_DELAY_MS = 33;
export const IDLE_DELAY_MS = 150;
export const FAILURE_DELAY_MS = 750;
export const STATUS_LIFE_MS = 600;

export interface StoredFrame {
  frame: OverlayFrame;
  received: number;
}

export interface LoopHost {
  fetch(url: string, init: RequestInit): Promise<Response>;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
  setLanguage(language: string): void;
}

export class FrameLoop {
  private stored: StoredFrame | undefined;
  private language: string | undefined;
  private abort: AbortController | undefined;
  private abortTimer: unknown;
  private nextTimer: unknown;
  private staleTimer: unknown;
  private closed = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly host: LoopHost) {}

  get current(): StoredFrame | undefined {
    return this.stored;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private store(value: StoredFrame | undefined): void {
    this.stored = value;
    for (const listener of [...this.listeners]) listener();
  }

  start(): void {
    void this.cycle();
  }

  close(): void {
    this.closed = true;
    this.abort?.abort();
    for (const timer of [this.abortTimer, this.nextTimer, this.staleTimer]) if (timer !== undefined) this.host.clearTimeout(timer);
    this.listeners.clear();
  }

  private async cycle(): Promise<void> {
    let delay = FAILURE_DELAY_MS;
    const started = this.host.now();
    const abort = new AbortController();
    this.abort = abort;
    this.abortTimer = this.host.setTimeout(() => abort.abort(), TIMEOUT_MS);
    try {
      const response = await this.host.fetch("/overlay/frame", {
        headers: { "X-Pivora-Overlay": "1" },
        cache: "no-store",
        credentials: "omit",
        signal: abort.signal,
      });
      if (response.status !== 200) throw new Error(`status ${response.status}`);
      const frame = readFrame(await response.json());
      if (!frame) throw new Error("unreadable frame");
      if (this.closed) return;
      if (frame.language !== undefined && frame.language !== this.language) {
        this.host.setLanguage(frame.language);
        this.language = frame.language;
      }
      const received = started - frame.status_age_ms;
      this.store({ frame, received });
      if (this.staleTimer !== undefined) this.host.clearTimeout(this.staleTimer);
      this.staleTimer = undefined;
      if (frame.status) {
        const remaining = Math.max(0, STATUS_LIFE_MS - (this.host.now() - received));
        this.staleTimer = this.host.setTimeout(() => {
          const current = this.stored;
          if (current?.frame === frame) this.store({ frame: { ...frame, status: null }, received });
        }, remaining);
      }
      delay = frame.status ? LIVE_DELAY_MS : IDLE_DELAY_MS;
    } catch {
      if (this.closed) return;
      this.store(undefined);
    } finally {
      this.host.clearTimeout(this.abortTimer);
      this.abortTimer = undefined;
      if (!this.closed) this.nextTimer = this.host.setTimeout(() => void this.cycle(), delay);
    }
  }
}

/** The picture's scale: it shrinks to fit the browser source and never grows. */
export function frameScale(size: readonly [number, number], viewWidth: number, viewHeight: number): number {
  return Math.min(1, viewWidth / size[0], viewHeight / size[1]);
}
