// Records a controller shortcut from engine snapshots in one of three modes: buttons and
// directions, stick inner/outer regions, or the four outer-ring directions. The largest valid
// chord seen wins and is taken once the controller is neutral again.
import type { EngineSnapshot, EngineStatus } from "../bridge/types";
import { CAPTURE_ABANDONED, cleanTouches, isNeutral } from "../capture/pad-recorder";
import { chordProblem } from "./rules";

export type PadMode = "controls" | "regions" | "outer";

export type PadShortcutOutcome =
  | { kind: "none" }
  | { kind: "accept"; chord: string }
  | { kind: "message"; message: string }
  | { kind: "abandon"; message: string };

interface RegionCapture {
  serial: number;
  chord: string[];
}

function capture(status: EngineStatus, mode: PadMode): { serial: number; chord: string[] } {
  if (mode === "controls") {
    const chord = status.input_chord.length > 0 ? status.input_chord : status.last_input ? [status.last_input] : [];
    return { serial: status.input_serial, chord };
  }
  const record = (mode === "regions" ? status.pad_region_capture : status.pad_outer_capture) as RegionCapture | null | undefined;
  return { serial: record?.serial ?? 0, chord: record?.chord ?? [] };
}

export function neutralFor(status: EngineStatus, mode: PadMode): boolean {
  if (!isNeutral(status)) return false;
  const regions = status.stick_regions ?? [];
  if (mode === "regions") return regions.every((r) => r === "center");
  if (mode === "outer") return !regions.includes("outer");
  return true;
}

const outerCount = (chord: readonly string[]) => chord.filter((p) => p.includes("_outer")).length;

export class PadShortcutRecorder {
  private baseline: number;
  private primed = false;
  private collection: string[] = [];
  private readonly deviceId: string | undefined;

  constructor(
    private readonly mode: PadMode,
    start: EngineStatus,
    private readonly split: boolean,
  ) {
    this.baseline = capture(start, mode).serial;
    this.deviceId = start.device?.id;
  }

  get preview(): readonly string[] {
    return this.collection;
  }

  onSnapshot(snapshot: EngineSnapshot): PadShortcutOutcome {
    const status = snapshot.status;
    if (!status.binding_capture || status.device?.id !== this.deviceId || status.state !== "capturing") {
      return { kind: "abandon", message: CAPTURE_ABANDONED };
    }
    const { serial, chord } = capture(status, this.mode);
    const neutral = neutralFor(status, this.mode);
    if (!this.primed) {
      // Until the controller has once been neutral only the baseline follows the serial.
      this.baseline = Math.max(this.baseline, serial);
      if (neutral) this.primed = true;
      return { kind: "none" };
    }
    if (serial > this.baseline) {
      this.baseline = serial;
      const cleaned = cleanTouches(chord, this.split);
      if (cleaned.length > 0) {
        const problem = chordProblem(cleaned);
        if (problem) {
          this.collection = [];
          this.primed = neutral;
          return { kind: "message", message: problem };
        }
        const c = this.collection;
        if (cleaned.length > c.length || (cleaned.length === c.length && outerCount(cleaned) >= outerCount(c))) {
          this.collection = cleaned;
        }
      }
    }
    if (this.collection.length > 0 && neutral) {
      const accepted = this.collection.join("+");
      this.collection = [];
      return { kind: "accept", chord: accepted };
    }
    return { kind: "none" };
  }
}
