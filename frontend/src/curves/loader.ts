// The one way previews reach the desktop program. Requests are keyed by their JSON text; a new
// key replaces the waiting one, so while a request runs only the newest waits, and at most one
// request leaves per display frame. Results carry their key: a consumer uses a result only when
// the key is still its own. Once the consumer is gone nothing more is stored.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/client";

export const PREVIEW_FAILED = "曲线暂未更新，请检查当前参数。";

export interface PreviewResult<T> {
  key: string;
  /** Absent when the request failed. */
  data?: T;
  failed?: boolean;
  /** The failure's text, for the callers that show it. */
  error?: string;
}

export type NextFrame = () => Promise<void>;

export const animationFrame: NextFrame = () =>
  new Promise<void>((resolve) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16)));

export class PreviewLoader<T> {
  private pending?: { key: string; load: () => Promise<T> };
  private requested?: string;
  private running = false;
  private alive = true;

  constructor(
    private readonly store: (result: PreviewResult<T>) => void,
    private readonly nextFrame: NextFrame = animationFrame,
  ) {}

  /** Asks for `key`; nothing happens when it is the key asked for last. */
  request(key: string, load: () => Promise<T>): void {
    if (!this.alive || key === this.requested) return;
    this.requested = key;
    this.pending = { key, load };
    if (!this.running) void this.loop();
  }

  /** Forgets the last key, so the same request is sent again when asked for. */
  reset(): void {
    this.requested = undefined;
    this.pending = undefined;
  }

  dispose(): void {
    this.alive = false;
    this.pending = undefined;
  }

  private async loop(): Promise<void> {
    this.running = true;
    try {
      while (this.pending && this.alive) {
        await this.nextFrame();
        const next = this.pending;
        this.pending = undefined;
        if (!next || !this.alive) break;
        let result: PreviewResult<T>;
        try {
          result = { key: next.key, data: await next.load() };
        } catch (error) {
          result = { key: next.key, failed: true, error: errorText(error) };
        }
        if (!this.alive) break;
        this.store(result);
      }
    } finally {
      this.running = false;
    }
  }
}

export interface Preview<T> {
  /** The data of the current key, or the last good data while the new one is on its way. */
  data?: T;
  /** True when the data belongs to the current key. */
  fresh: boolean;
  failed: boolean;
  /** The failure's text, when the current key failed. */
  error?: string;
}

/** A component's view of one loader: `key` undefined asks for nothing. */
export function usePreview<T>(key: string | undefined, load: () => Promise<T>): Preview<T> {
  const [result, setResult] = useState<PreviewResult<T>>();
  const [last, setLast] = useState<T>();
  const loader = useRef<PreviewLoader<T>>();
  loader.current ??= new PreviewLoader<T>((r) => {
    setResult(r);
    if (r.data !== undefined) setLast(() => r.data);
  });
  const loadRef = useRef(load);
  loadRef.current = load;
  useEffect(() => {
    if (key !== undefined) loader.current!.request(key, () => loadRef.current());
  }, [key]);
  useEffect(() => () => loader.current!.dispose(), []);
  return previewFor(result, last, key);
}

/** What a consumer shows for `key`: a result of another key is somebody else's and is ignored. */
export function previewFor<T>(result: PreviewResult<T> | undefined, last: T | undefined, key: string | undefined): Preview<T> {
  const mine = result !== undefined && result.key === key;
  const fresh = mine && result.data !== undefined;
  const failed = mine && result.failed === true;
  return failed ? { data: last, fresh, failed, error: result.error } : { data: fresh ? result.data : last, fresh, failed };
}
