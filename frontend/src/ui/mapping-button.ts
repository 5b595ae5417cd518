// The toolbar's mapping button: what it says and whether it starts or stops.
import type { EngineStatus } from "../bridge/types";
import { isWaiting } from "../shell/derived";

// A calibration and a binding capture hold mapped output back without ending the mapping: the
// engine reports "emitting" false meanwhile, but keeps reporting the output backend of a session
// that was started with output (an observing session has none), and emits again afterwards.
const PAUSES = new Set(["calibrating", "capturing", "capture_release"]);

/** A mapping with output runs, emitting now or paused for a while. */
export function mappingOn(status: EngineStatus | undefined): boolean {
  if (!status || status.ui_navigation === true) return false;
  return status.emitting || (PAUSES.has(status.state) && status.output_backend != null);
}

export interface MappingButton {
  label: "取消启动" | "取消等待" | "停止映射" | "启动映射";
  /** Pressing it stops the engine rather than starting a mapping. */
  stops: boolean;
}

export function mappingButton(status: EngineStatus | undefined): MappingButton {
  if (status?.state === "preparing_output" && !status.ui_navigation) return { label: "取消启动", stops: true };
  if (isWaiting(status) && status?.state === "waiting") return { label: "取消等待", stops: true };
  if (mappingOn(status)) return { label: "停止映射", stops: true };
  return { label: "启动映射", stops: false };
}
