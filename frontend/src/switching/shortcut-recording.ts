// Recording a switching shortcut: the shortcut-capture and binding-capture leases taken, renewed
// every second (never twice at once) and given back, around a keyboard judge or a controller
// recorder.
import { type Bridge, errorText } from "../bridge/client";
import type { EngineSnapshot } from "../bridge/types";
import { LeaseChain } from "../capture/lease";
import { engineActive } from "../shell/derived";
import type { ShellStore } from "../shell/store";
import { type PadMode, PadShortcutRecorder } from "./pad-shortcut";
import { type Shortcut, ShortcutJudge } from "./rules";

export const RENEW_MS = 1000;
export const PAD_MISSING = "所选手柄未连接，无法录入快捷键。";

const foreground = () => document.hasFocus() && document.visibilityState === "visible";

export interface RecordingHost {
  onPhase(phase: "idle" | "preparing" | "recording"): void;
  onMessage(text: string): void;
  onPreview(parts: readonly string[]): void;
  onKey(shortcut: Shortcut): void;
  onChord(chord: string): void;
}

export class ShortcutRecording {
  private lease: LeaseChain;
  private timer: ReturnType<typeof setInterval> | undefined;
  private renewing = false;
  private live = false;
  private judge: ShortcutJudge | undefined;
  private pad: PadShortcutRecorder | undefined;
  private lastSnapshot: EngineSnapshot | undefined;
  private unsubscribe: (() => void) | undefined;
  private readonly keydown = (e: KeyboardEvent) => this.onKeyDown(e);
  private readonly keyup = (e: KeyboardEvent) => this.onKeyUp(e);
  private readonly leave = () => void this.stop();
  private readonly visibility = () => document.visibilityState === "hidden" && void this.stop();

  constructor(
    private readonly store: ShellStore,
    private readonly bridge: Bridge,
    private readonly host: RecordingHost,
  ) {
    this.lease = new LeaseChain(bridge);
  }

  private async take(): Promise<void> {
    await this.bridge.invoke("set_shortcut_capture", { active: true });
  }

  private listen(): void {
    window.addEventListener("keydown", this.keydown, true);
    window.addEventListener("keyup", this.keyup, true);
    window.addEventListener("blur", this.leave);
    document.addEventListener("visibilitychange", this.visibility);
    this.timer = setInterval(() => void this.renew(), RENEW_MS);
  }

  /**
   * Takes both leases with `prepare` between them and the binding lease; true when recording may
   * begin (the window is still in front and nobody stopped it meanwhile).
   */
  private async prepare(steps: () => Promise<void>): Promise<boolean> {
    this.live = true;
    this.host.onPhase("preparing");
    try {
      await this.take();
      await steps();
    } catch (error) {
      this.host.onMessage(errorText(error));
      await this.stop();
      return false;
    }
    if (!this.live) return false;
    if (!foreground()) {
      await this.stop();
      return false;
    }
    return true;
  }

  async startKeyboard(): Promise<void> {
    if (this.live || !(await this.prepare(() => this.lease.set(true)))) return;
    this.judge = new ShortcutJudge();
    this.listen();
    this.host.onPhase("recording");
  }

  async startPad(mode: PadMode, split: boolean): Promise<void> {
    if (this.live) return;
    const store = this.store;
    if (store.calibrating || store.measuring) {
      this.host.onMessage("请先结束校准或转角测量");
      return;
    }
    if (store.getState().devicePath === "") {
      this.host.onMessage("请先选择一个手柄接口");
      return;
    }
    let snapshot: EngineSnapshot | undefined;
    const ready = await this.prepare(async () => {
      const status = store.getState().snapshot?.status;
      if (!engineActive(status) && status?.ui_navigation !== true) {
        if (!(await store.startMapping(false, false))) throw new Error("请先选择一个手柄接口");
      }
      await this.lease.set(true);
      snapshot = await this.bridge.invoke("snapshot");
      store.takeSnapshot(snapshot);
      if (!snapshot.status.device || !snapshot.status.binding_capture) throw new Error(PAD_MISSING);
    });
    if (!ready || !snapshot) return;
    this.pad = new PadShortcutRecorder(mode, snapshot.status, split);
    this.lastSnapshot = snapshot;
    window.addEventListener("keydown", this.keydown, true);
    this.listenSnapshots();
    this.listen();
    this.host.onPhase("recording");
  }

  private listenSnapshots(): void {
    this.unsubscribe = this.store.subscribe(() => {
      const snapshot = this.store.getState().snapshot;
      if (!snapshot || snapshot === this.lastSnapshot || !this.pad) return;
      this.lastSnapshot = snapshot;
      const outcome = this.pad.onSnapshot(snapshot);
      this.host.onPreview(this.pad.preview);
      if (outcome.kind === "accept") {
        this.host.onChord(outcome.chord);
        void this.stop();
      } else if (outcome.kind === "abandon") {
        this.host.onMessage(outcome.message);
        void this.stop();
      } else if (outcome.kind === "message") this.host.onMessage(outcome.message);
    });
  }

  private async renew(): Promise<void> {
    if (this.renewing || !this.live) return;
    this.renewing = true;
    try {
      await this.take();
      await this.lease.set(true);
    } catch (error) {
      this.host.onMessage(errorText(error));
      await this.stop();
    } finally {
      this.renewing = false;
    }
  }

  private onKeyDown(event: KeyboardEvent): void {
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.key === "Escape") {
      void this.stop();
      return;
    }
    if (!this.judge) return;
    const judgement = this.judge.down(event);
    if (judgement.kind === "refuse") this.host.onMessage(judgement.message);
    else if (judgement.kind === "accept") {
      this.host.onKey(judgement.shortcut);
      void this.stop();
    }
  }

  private onKeyUp(event: KeyboardEvent): void {
    event.preventDefault();
    event.stopImmediatePropagation();
    const judgement = this.judge?.up(event);
    if (judgement?.kind === "accept") {
      this.host.onKey(judgement.shortcut);
      void this.stop();
    }
  }

  /** Gives both leases back. */
  async stop(): Promise<void> {
    if (!this.live) return;
    this.live = false;
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.unsubscribe?.();
    this.unsubscribe = undefined;
    this.judge = undefined;
    this.pad = undefined;
    window.removeEventListener("keydown", this.keydown, true);
    window.removeEventListener("keyup", this.keyup, true);
    window.removeEventListener("blur", this.leave);
    document.removeEventListener("visibilitychange", this.visibility);
    this.host.onPhase("idle");
    await Promise.all([
      this.lease.set(false).catch(() => undefined),
      this.bridge.invoke("set_shortcut_capture", { active: false }).catch(() => undefined),
    ]);
  }
}
