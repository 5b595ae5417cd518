// Turns engine snapshots into a recorded controller input while a controller capture is active.
import type { EngineSnapshot, EngineStatus, Gyro } from "../bridge/types";
import { controllerInputNames, padButtonNames } from "../vocab/inputs";

export const CAPTURE_ABANDONED = "手柄连接或观察状态已改变，录入已取消。";
export const ONE_STICK_ONLY = "一次只录入一根摇杆，请重试。";
export const ONE_INPUT_ONLY = "一次只录入一个手柄输入，请重试。";
export const INPUT_NOT_ALLOWED = "此输入不可用于当前设置，请重新录入。";
export const TOO_MANY_INPUTS = "组合键最多支持 4 个手柄输入，请松开后重新录入。";

export interface PadRequest {
  outerRing?: boolean;
  gyroField?: string;
  wholeStick?: boolean;
  allowedInputs?: readonly string[];
  /** A control recording (records one input for itself). */
  control?: boolean;
}

export type PadOutcome =
  | { kind: "none" }
  | { kind: "assign"; value: string }
  | { kind: "abandon"; message: string }
  | { kind: "issue"; issue: "multiple" | "duplicate" }
  | { kind: "message"; message: string };

const VALID_INPUTS = new Set(controllerInputNames);

export function isNeutral(status: EngineStatus): boolean {
  if (status.buttons.some(Boolean)) return false;
  if ((status.touches ?? []).some((surface) => surface.some((finger) => finger.active))) return false;
  const axes = status.axes;
  for (let i = 0; i < 4; i++) if (Math.abs(axes[i] ?? 0) > 0.25) return false;
  return (axes[4] ?? 0) <= 0.1 && (axes[5] ?? 0) <= 0.1;
}

export function isNeutralOutsideOuterRing(status: EngineStatus): boolean {
  return isNeutral(status) && !(status.stick_regions ?? []).includes("outer");
}

/** The inputs still held, by the names a recorded chord uses. */
export function heldInputs(status: EngineStatus, split: boolean): Set<string> {
  const held = new Set<string>();
  status.buttons.forEach((pressed, i) => {
    const name = padButtonNames[i];
    if (pressed && name) held.add(name);
  });
  const axes = status.axes;
  const sticks: [string, number, number][] = [["left_stick", 0, 1], ["right_stick", 2, 3]];
  for (const [stick, x, y] of sticks) {
    const ax = axes[x] ?? 0;
    const ay = axes[y] ?? 0;
    if (ax < -0.4) held.add(`${stick}_left`);
    if (ax > 0.4) held.add(`${stick}_right`);
    if (ay < -0.4) held.add(`${stick}_up`);
    if (ay > 0.4) held.add(`${stick}_down`);
  }
  if ((axes[4] ?? 0) > 0.4) held.add("left_trigger");
  if ((axes[5] ?? 0) > 0.4) held.add("right_trigger");
  const touches = status.touches ?? [];
  if (split) {
    if (touches[0]?.some((f) => f.active)) held.add("touch1");
    if (touches[1]?.some((f) => f.active)) held.add("touch2");
  } else {
    touches[0]?.forEach((finger, i) => finger.active && held.add(`touch${i + 1}`));
  }
  return held;
}

/** Keeps valid names and drops touches that a pad click already covers. */
export function cleanTouches(inputs: readonly string[], split: boolean): string[] {
  const set = new Set(inputs.filter((name) => VALID_INPUTS.has(name)));
  if (set.has("touchpad")) {
    set.delete("touch1");
    if (!split) set.delete("touch2");
  }
  if (split && set.has("misc2")) set.delete("touch2");
  return [...set];
}

function stickOf(input: string): string | undefined {
  const match = /^(left_stick|right_stick)_(up|down|left|right)$/.exec(input);
  return match?.[1];
}

export class PadRecorder {
  private baseline: number;
  private collected: string[] = [];
  private waitingForNeutral: boolean;
  private readonly deviceId: string | undefined;
  private readonly restartCount: number;
  private readonly split: boolean;
  private readonly gyro: Gyro | undefined;
  preview: string[] = [];

  /**
   * `deviceId` is set for captures bound to one controller (gyro fields, control recordings,
   * outer rings): those end on neutral and are abandoned when the controller or engine changes.
   */
  constructor(
    private readonly request: PadRequest,
    start: {
      snapshot: EngineSnapshot;
      waitingForNeutral: boolean;
      deviceId: string | undefined;
      split: boolean;
      gyro: Gyro | undefined;
    },
  ) {
    const status = start.snapshot.status;
    this.baseline = request.outerRing ? (status.pad_outer_capture?.serial ?? 0) : status.input_serial;
    this.waitingForNeutral = start.waitingForNeutral;
    this.deviceId = start.deviceId;
    this.restartCount = start.snapshot.restart_count;
    this.split = start.split;
    this.gyro = start.gyro;
  }

  get waiting(): boolean {
    return this.waitingForNeutral;
  }

  private freshChord(status: EngineStatus): string[] {
    let chord: string[];
    let serial: number;
    if (this.request.outerRing) {
      chord = status.pad_outer_capture?.chord ?? [];
      serial = status.pad_outer_capture?.serial ?? 0;
    } else {
      chord = status.input_chord.length > 0 ? status.input_chord : status.last_input ? [status.last_input] : [];
      serial = status.input_serial;
    }
    const fresh = chord.length > 0 && serial > this.baseline;
    this.baseline = Math.max(this.baseline, serial);
    if (!fresh) return [];
    return this.request.outerRing ? cleanTouches(chord, this.split) : chord;
  }

  private abandoned(snapshot: EngineSnapshot): boolean {
    const status = snapshot.status;
    if (this.deviceId !== undefined) {
      if (!status.binding_capture || status.device?.id !== this.deviceId || snapshot.restart_count !== this.restartCount) return true;
    }
    if (status.state === "faulted" || status.state === "calibrating") return true;
    return this.collected.length > 0 && !status.device;
  }

  onSnapshot(snapshot: EngineSnapshot): PadOutcome {
    const status = snapshot.status;
    const fresh = this.freshChord(status);
    if (this.abandoned(snapshot)) {
      this.collected = [];
      this.preview = [];
      return { kind: "abandon", message: CAPTURE_ABANDONED };
    }
    let neutral = false;
    if (this.deviceId !== undefined) {
      neutral = this.request.outerRing ? isNeutralOutsideOuterRing(status) : isNeutral(status);
      if (this.waitingForNeutral) {
        if (neutral) this.waitingForNeutral = false;
        return { kind: "none" };
      }
    }
    if (this.request.gyroField !== undefined) return this.gyroField(fresh, neutral);
    if (this.request.wholeStick) return this.wholeStick(fresh, neutral);
    if (this.request.allowedInputs) return this.allowed(fresh, neutral, this.request.allowedInputs);
    return this.chord(fresh, neutral, status);
  }

  private addFresh(fresh: string[]): void {
    for (const input of fresh) if (!this.collected.includes(input)) this.collected.push(input);
    this.preview = cleanTouches(this.collected, this.split);
  }

  private gyroField(fresh: string[], neutral: boolean): PadOutcome {
    this.addFresh(fresh);
    if (this.preview.length === 0 || !neutral) return { kind: "none" };
    const judged = this.preview;
    this.collected = [];
    this.preview = [];
    if (judged.length > 1) return { kind: "issue", issue: "multiple" };
    const other = this.request.gyroField === "activation" ? this.gyro?.pause_input : this.gyro?.activation;
    const input = judged[0] ?? "";
    if (other && input === other) return { kind: "issue", issue: "duplicate" };
    return { kind: "assign", value: input };
  }

  private wholeStick(fresh: string[], neutral: boolean): PadOutcome {
    for (const input of fresh) {
      const stick = stickOf(input);
      if (stick && !this.collected.includes(stick)) this.collected.push(stick);
    }
    this.preview = [...this.collected];
    if (!neutral || this.collected.length === 0) return { kind: "none" };
    const sticks = this.collected;
    this.collected = [];
    this.preview = [];
    if (sticks.length === 1) return { kind: "assign", value: sticks[0] ?? "" };
    return { kind: "message", message: ONE_STICK_ONLY };
  }

  private allowed(fresh: string[], neutral: boolean, allowed: readonly string[]): PadOutcome {
    this.addFresh(fresh);
    if (this.preview.length === 0 || !neutral) return { kind: "none" };
    const judged = this.preview;
    this.collected = [];
    this.preview = [];
    if (judged.length > 1) return { kind: "message", message: ONE_INPUT_ONLY };
    const input = judged[0] ?? "";
    if (!allowed.includes(input)) return { kind: "message", message: INPUT_NOT_ALLOWED };
    return { kind: "assign", value: input };
  }

  private chord(fresh: string[], neutral: boolean, status: EngineStatus): PadOutcome {
    if (fresh.length > 4) {
      this.collected = [];
      this.preview = [];
      return { kind: "message", message: TOO_MANY_INPUTS };
    }
    if (fresh.length > 0 && (!this.request.outerRing || fresh.length >= this.collected.length)) {
      this.collected = [...fresh];
      this.preview = [...fresh];
    }
    if (this.collected.length === 0) return { kind: "none" };
    const done =
      this.deviceId !== undefined
        ? neutral
        : !this.collected.some((input) => heldInputs(status, this.split).has(input));
    if (!done) return { kind: "none" };
    const value = this.collected.join("+");
    this.collected = [];
    return { kind: "assign", value };
  }
}

