// One capture at a time in the main window: takes the lease, runs the output or controller
// recorder, renews the lease every second and gives it back however the capture ends.
import { type Bridge, errorText } from "../bridge/client";
import type { EngineSnapshot, Gyro } from "../bridge/types";
import { engineActive } from "../shell/derived";
import type { OperationRunner } from "../shell/runner";
import { LeaseChain } from "./lease";
import { OutputRecorder } from "./output-recorder";
import { isNeutral, isNeutralOutsideOuterRing, type PadOutcome, PadRecorder } from "./pad-recorder";

export const CHOOSE_CONTROLLER = "请先选择一个手柄接口";
export const GYRO_DEVICE_MISSING = "所选手柄未连接，无法录入体感输入。";
export const PAD_DEVICE_MISSING = "所选手柄未连接，无法录入手柄输入。";
const RENEW_MS = 1000;

export interface CaptureRequest {
  kind: "key" | "pad";
  /** Index of the action in the edited layer; null for the action open in the editor. */
  index: number | null;
  outerRing?: boolean;
  gyroField?: string;
  /** A control that records one controller input for itself. */
  onRecord?: (value: string) => void;
  controlId?: string;
  wholeStick?: boolean;
  allowedInputs?: readonly string[];
}

export interface ActiveCapture {
  request: CaptureRequest;
  preview: readonly string[];
  waitingForNeutral: boolean;
  issue?: "multiple" | "duplicate";
}

export interface CaptureHost {
  bridge: Bridge;
  runner: OperationRunner;
  snapshot(): EngineSnapshot | undefined;
  devicePath(): string;
  blocked(): boolean;
  /** A snapshot taken by the capture counts as a focus refresh: returns the new refresh number. */
  beginRefresh(): void;
  storeSnapshot(snapshot: EngineSnapshot): void;
  observe(): Promise<boolean>;
  toast(text: string, error: boolean): void;
  assign(request: CaptureRequest, value: string): void;
  openDevicesPage(fromEditor: boolean): void;
  draftGyro(): Gyro | undefined;
  changed(): void;
  /** The window the output recorder listens on. */
  eventTarget(): EventTarget;
}

export class CaptureController {
  private generation = 0;
  private chain: LeaseChain | undefined;
  private recorder: OutputRecorder | undefined;
  private pad: PadRecorder | undefined;
  private renewTimer: ReturnType<typeof setInterval> | undefined;
  private controlId: string | undefined;
  private starting: CaptureRequest | undefined;
  active: ActiveCapture | undefined;

  constructor(private readonly host: CaptureHost) {}

  private get lease(): LeaseChain {
    this.chain ??= new LeaseChain(this.host.bridge);
    return this.chain;
  }

  get inProgress(): boolean {
    return this.active !== undefined || this.starting !== undefined;
  }

  /** The request of the capture that runs or is starting, for the pages' "recording" marks. */
  get current(): CaptureRequest | undefined {
    return this.active?.request ?? this.starting;
  }

  private boundToDevice(request: CaptureRequest): boolean {
    return request.gyroField !== undefined || request.onRecord !== undefined || request.outerRing === true;
  }

  private recordable(snapshot: EngineSnapshot | undefined): boolean {
    if (!snapshot?.engine_ready) return false;
    const device = snapshot.devices.find((d) => d.path === this.host.devicePath());
    if (!device || !device.gamepad || device.origin === "virtual" || device.open_error) return false;
    return snapshot.status.state !== "waiting";
  }

  async start(request: CaptureRequest): Promise<void> {
    if (this.host.blocked()) return;
    if (this.inProgress) {
      this.cancel();
      return;
    }
    const snapshot = this.host.snapshot();
    if (request.gyroField !== undefined && !this.recordable(snapshot)) return;
    if (this.boundToDevice(request) && snapshot?.status.binding_capture) return;
    const devicePath = this.host.devicePath();
    if (request.kind === "pad" && devicePath === "") {
      this.host.openDevicesPage(request.index === null);
      this.host.toast(CHOOSE_CONTROLLER, true);
      return;
    }
    const generation = ++this.generation;
    this.controlId = request.controlId;
    this.starting = request;
    this.host.changed();
    let leaseTaken = false;
    let completed = false;
    const moved = () => generation !== this.generation;
    await this.host.runner.run(async () => {
      try {
        await this.host.bridge.invoke("set_shortcut_capture", { active: true });
        if (moved()) return;
        let status = this.host.snapshot()?.status;
        // A capture that just ended leaves "capturing" in the stored snapshot until the next poll;
        // taken at its word, that state would skip observing and the controller would never be
        // heard. Ask the engine afresh before deciding.
        if (request.kind === "pad" && (status?.state === "capturing" || status?.state === "capture_release")) {
          status = (await this.host.bridge.invoke("snapshot")).status;
          if (moved()) return;
        }
        if (request.kind === "pad" && !engineActive(status) && status?.ui_navigation !== true) {
          if (!(await this.host.observe()) || moved()) return;
        }
        leaseTaken = true;
        await this.lease.set(true);
        if (moved()) return;
        this.host.beginRefresh();
        const fresh = await this.host.bridge.invoke("snapshot");
        if (moved()) return;
        const bound = this.boundToDevice(request);
        if (bound) {
          const device = fresh.status.device;
          if (!fresh.status.binding_capture || !device || device.path.toLowerCase() !== devicePath.toLowerCase()) {
            throw new Error(request.gyroField !== undefined ? GYRO_DEVICE_MISSING : PAD_DEVICE_MISSING);
          }
        }
        this.host.storeSnapshot(fresh);
        this.activate(request, fresh, bound);
        completed = true;
      } finally {
        if (!completed) {
          if (!moved()) this.starting = undefined;
          if (this.starting === request) this.starting = undefined;
          if (leaseTaken) this.lease.set(false).catch(() => undefined);
          this.host.bridge.invoke("set_shortcut_capture", { active: false }).catch(() => undefined);
          this.host.changed();
        }
      }
    });
  }

  private activate(request: CaptureRequest, snapshot: EngineSnapshot, bound: boolean): void {
    this.starting = undefined;
    const status = snapshot.status;
    const split = (status.device?.touchpads ?? 0) >= 2;
    if (request.kind === "pad") {
      const neutral = request.outerRing ? isNeutralOutsideOuterRing(status) : isNeutral(status);
      this.pad = new PadRecorder(request, {
        snapshot,
        waitingForNeutral: bound && !neutral,
        deviceId: bound ? status.device?.id : undefined,
        split,
        gyro: this.host.draftGyro(),
      });
    } else {
      this.recorder = new OutputRecorder(this.host.eventTarget(), {
        onPreview: (names) => this.update({ preview: names }),
        onResult: (chord) => this.finish(chord),
        onCancel: () => this.cancel(),
        onMessage: (text) => this.host.toast(text, true),
      });
    }
    this.active = { request, preview: [], waitingForNeutral: this.pad?.waiting ?? false };
    const generation = this.generation;
    this.renewTimer = setInterval(() => {
      Promise.all([
        this.host.bridge.invoke("set_shortcut_capture", { active: true }),
        this.lease.set(true),
      ]).catch((error: unknown) => {
        if (generation !== this.generation) return;
        this.cancel();
        this.host.toast(errorText(error), true);
      });
    }, RENEW_MS);
    this.host.changed();
  }

  private update(changes: Partial<ActiveCapture>): void {
    if (!this.active) return;
    this.active = { ...this.active, ...changes };
    this.host.changed();
  }

  /** Feeds a new snapshot to a running controller capture. */
  onSnapshot(snapshot: EngineSnapshot): void {
    if (!this.pad || !this.active) return;
    const outcome: PadOutcome = this.pad.onSnapshot(snapshot);
    switch (outcome.kind) {
      case "assign":
        return this.finish(outcome.value);
      case "abandon":
        this.cancel();
        this.host.toast(outcome.message, true);
        return;
      case "issue":
        return this.update({ issue: outcome.issue, preview: [], waitingForNeutral: false });
      case "message":
        this.host.toast(outcome.message, true);
        return this.update({ preview: [] });
      default: {
        // A refused recording's note stays until the user presses something new.
        const issue = this.pad.preview.length > 0 ? undefined : this.active.issue;
        return this.update({ preview: this.pad.preview, waitingForNeutral: this.pad.waiting, issue });
      }
    }
  }

  /** Escape is the recorder's cancel key; this button records it with the held modifiers. */
  assignEscape(): void {
    if (!this.recorder || !this.active) return;
    const modifiers = this.recorder.heldModifiers();
    if (modifiers.length >= 4) return;
    this.finish([...modifiers, "key:ESC"].join("+"));
  }

  private finish(value: string): void {
    const active = this.active;
    if (!active) return;
    this.end();
    this.host.assign(active.request, value);
    this.host.toast(active.request.kind === "key" ? "已录入键鼠操作" : "已识别手柄输入", false);
  }

  cancel(): void {
    this.generation++;
    this.controlId = undefined;
    this.starting = undefined;
    this.end();
    this.host.changed();
  }

  cancelControl(controlId: string): void {
    if (this.controlId !== undefined && this.controlId === controlId) this.cancel();
  }

  /** Stops the recorders and the renewal and gives the lease back; failures are ignored. */
  private end(): void {
    if (!this.active) return;
    this.active = undefined;
    this.generation++;
    if (this.renewTimer !== undefined) clearInterval(this.renewTimer);
    this.renewTimer = undefined;
    this.recorder?.stop();
    this.recorder = undefined;
    this.pad = undefined;
    this.lease.set(false).catch(() => undefined);
    this.host.bridge.invoke("set_shortcut_capture", { active: false }).catch(() => undefined);
    this.host.changed();
  }
}
