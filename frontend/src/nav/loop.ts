// The navigation command queue: events taken in from the engine status, at most one command a
// display frame, held directions repeating, and stale input dropped after a stall.
import type { EngineStatus, NavigationCommand } from "../bridge/types";
import { isDirection } from "./geometry";

export const QUEUE_LIMIT = 16;
export const FIRST_REPEAT_MS = 360;
export const REPEAT_MS = 110;
export const STALL_MS = 250;
export const SCROLL_PIXELS_PER_SECOND = 750;
export const SCROLL_THRESHOLD = 0.35;

export interface FrameResult {
  command?: NavigationCommand;
  scroll: number;
}

export class NavigationLoop {
  private queue: NavigationCommand[] = [];
  private consumed = 0;
  private latest = 0;
  private devicePath = "";
  private repeat: { command: NavigationCommand; next: number } | undefined;
  private lastFrame: number | undefined;

  reset(serial: number, devicePath: string): void {
    this.consumed = serial;
    this.latest = serial;
    this.devicePath = devicePath;
    this.queue = [];
    this.repeat = undefined;
  }

  ingest(status: EngineStatus, enabled: boolean, blocked: boolean): void {
    const serial = status.navigation_serial ?? 0;
    const path = status.device?.path ?? "";
    this.latest = serial;
    if (!enabled || blocked || serial < this.consumed || path !== this.devicePath) {
      this.reset(serial, path);
      return;
    }
    for (const event of status.navigation_events ?? []) {
      if (event.serial > this.consumed) this.queue.push(event.command);
    }
    this.consumed = serial;
    if (this.queue.length > QUEUE_LIMIT) this.queue = this.queue.slice(-QUEUE_LIMIT);
  }

  /** Whether the frame loop has anything to do. */
  busy(scrollAxis: number): boolean {
    return this.queue.length > 0 || this.repeat !== undefined || scrollAxis !== 0;
  }

  frame(now: number, held: readonly NavigationCommand[], scrollAxis: number): FrameResult {
    if (this.lastFrame !== undefined && now - this.lastFrame > STALL_MS) {
      this.queue = [];
      this.repeat = undefined;
      this.consumed = this.latest;
      this.lastFrame = now;
      return { scroll: 0 };
    }
    const dt = this.lastFrame === undefined ? 0 : Math.min(0.05, (now - this.lastFrame) / 1000);
    this.lastFrame = now;
    let command = this.queue.shift();
    if (command !== undefined) {
      this.repeat = isDirection(command) ? { command, next: now + FIRST_REPEAT_MS } : undefined;
    }
    if (this.repeat && !held.includes(this.repeat.command)) {
      this.repeat = undefined;
    } else if (command === undefined && this.repeat && now >= this.repeat.next) {
      command = this.repeat.command;
      this.repeat.next = now + REPEAT_MS;
    }
    const scroll = scrollAxis * SCROLL_PIXELS_PER_SECOND * dt;
    if (!this.busy(scrollAxis)) this.lastFrame = undefined;
    return command === undefined ? { scroll } : { command, scroll };
  }

  /** Navigation turned off or blocked: nothing queued survives. */
  stop(): void {
    this.queue = [];
    this.repeat = undefined;
    this.lastFrame = undefined;
  }
}

/** The right stick's vertical value, when it is pushed far enough and nothing else takes it. */
export function scrollAxis(status: EngineStatus | undefined, overlayOpen: boolean): number {
  const value = status?.axes[3] ?? 0;
  return !overlayOpen && Math.abs(value) > SCROLL_THRESHOLD ? value : 0;
}
