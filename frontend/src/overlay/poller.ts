// The desktop overlay's feed: "engine-status" events and a 250 ms poll of the overlay state,
// reconciled so that a poll never overwrites what an event delivered after the poll began.
import type { EngineStatus, OverlayState } from "../bridge/types";
import { isLiveStatus, LIVE_MS } from "./keymouse";

export const POLL_MS = 250;

export interface OverlayFeedHost {
  state(): Promise<OverlayState>;
  ready(): Promise<unknown>;
  setLanguage(language: string): void;
  now(): number;
}

export interface OverlayFeedView {
  state?: OverlayState;
  live?: { status: EngineStatus | undefined; received: number };
  offline: boolean;
}

export class OverlayFeed {
  private view: OverlayFeedView = { offline: false };
  private events = 0;
  private polling = false;
  private readySent = false;
  private closed = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly host: OverlayFeedHost) {}

  get current(): OverlayFeedView {
    return this.view;
  }

  get sentReady(): boolean {
    return this.readySent;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(changes: Partial<OverlayFeedView>): void {
    this.view = { ...this.view, ...changes };
    for (const listener of [...this.listeners]) listener();
  }

  close(): void {
    this.closed = true;
    this.listeners.clear();
  }

  /** An "engine-status" event: it wins over any poll that began before it. */
  event(payload: EngineStatus): void {
    if (this.closed) return;
    this.events++;
    this.set({ offline: false, live: { status: isLiveStatus(payload) ? payload : undefined, received: this.host.now() } });
  }

  /** One tick: drop stale live data, then poll unless a poll still runs. */
  async tick(): Promise<void> {
    if (this.closed) return;
    const live = this.view.live;
    if (live && this.host.now() - live.received > LIVE_MS) this.set({ live: undefined });
    if (this.polling) return;
    this.polling = true;
    const seen = this.events;
    try {
      const state = await this.host.state();
      if (this.closed) return;
      this.host.setLanguage(state.language);
      this.set({ state, offline: false });
      if (state.settings?.enabled === true && !this.readySent) {
        await this.host.ready();
        this.readySent = true;
      }
      if (this.closed) return;
      if (this.events === seen) {
        const age = typeof state.status_age_ms === "number" && Number.isFinite(state.status_age_ms) ? state.status_age_ms : 0;
        this.set({ live: { status: state.status ?? undefined, received: this.host.now() - age } });
      }
    } catch {
      if (!this.closed && this.events === seen) this.set({ offline: true, live: undefined });
    } finally {
      this.polling = false;
    }
  }
}
