// The preview commands of the desktop program, as the curve editors and settings tabs call them
// (always through the coalescing loader).
import type { Bridge } from "../bridge/client";

export type Row = number[];

export interface StabilityPreview {
  smoothing?: Row[];
  idle?: Row[];
  recovery?: Row[];
  snap?: Row[];
  brake?: Row[];
  drift?: Row[];
  noise_floor?: number;
  measured_noise?: number | null;
}

export interface FilterPreview {
  points: { input: number[]; output: number[] }[];
  [member: string]: unknown;
}

declare module "../bridge/types" {
  interface Commands {
    preview_motion_stability: { args: { gyro: Record<string, unknown>; sensorNoise: number | null }; result: StabilityPreview };
    preview_gyro_acceleration: { args: { acceleration: Record<string, unknown>; jsm: boolean }; result: Row[] };
    preview_motion_filter: { args: { filter: Record<string, unknown>; signal: string }; result: FilterPreview };
    // [x, y] pairs, unlike the other previews' [x, reference, y] rows.
    preview_stick_mouse_response: { args: { exponent: number }; result: [number, number][] };
    preview_right_stick_curve: { args: { curve: { points: number[][] }; targetPercent: number }; result: [Row[], number] };
    preview_bezier_travel: { args: { points: number[][]; targetPercent: number }; result: number };
    split_bezier_curve: { args: { points: number[][]; travel: number; domain: string }; result: [number[][], number] };
    preview_flick_release: { args: { strength: number }; result: Row[] };
  }
}

/** Rejects when the page runs without the desktop program, so previews show their failure line. */
export function bridgeOf(bridge: Bridge | undefined): Bridge {
  if (!bridge) throw new Error("no bridge");
  return bridge;
}
