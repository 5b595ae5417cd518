// Values derived from the shell's state on every change.
import { sameJson } from "../bridge/json";
import type {
  EngineSnapshot,
  EngineStatus,
  InputDevice,
  Profile,
  ProfileEntry,
  Settings,
  Workspace,
} from "../bridge/types";
import type { ShellDialog } from "./store";

const ACTIVE_STATES = new Set([
  "running", "observing", "waiting", "preparing_output", "calibrating", "capturing", "capture_release",
]);

export function engineActive(status: EngineStatus | undefined): boolean {
  return status !== undefined && status.ui_navigation !== true && ACTIVE_STATES.has(status.state);
}

export function isWaiting(status: EngineStatus | undefined): boolean {
  return status !== undefined && status.ui_navigation !== true && (status.state === "waiting" || status.state === "preparing_output");
}

export function isCalibrating(status: EngineStatus | undefined): boolean {
  return status?.state === "calibrating";
}

export function isMeasuring(status: EngineStatus | undefined): boolean {
  if (!status) return false;
  if (status.motion?.measuring === true) return true;
  const phase = status.curve_probe?.phase?.phase;
  return phase === "waiting_for_mark" || phase === "timing";
}

export function storedEntry(workspace: Workspace | undefined, draft: ProfileEntry | undefined): ProfileEntry | undefined {
  if (!workspace || !draft) return undefined;
  return workspace.profiles.find((entry) => entry.id === draft.id);
}

export function isDirty(draft: ProfileEntry | undefined, stored: ProfileEntry | undefined): boolean {
  if (!draft) return false;
  return !sameJson(draft, stored);
}

export function effectiveProfileId(status: EngineStatus | undefined, settings: Settings | undefined): string | null {
  if (engineActive(status)) return status?.profile_id ?? null;
  return settings?.selected_profile ?? null;
}

export function needsBinding(profile: Profile | undefined): boolean {
  if (!profile) return false;
  const empty = (actions: { input?: string }[] | undefined) => (actions ?? []).some((a) => !a.input || a.input.trim() === "");
  return empty(profile.actions) || (profile.layers ?? []).some((layer) => empty(layer.actions));
}

export interface DraftFlags {
  dirty: boolean;
  pending: boolean;
  needsBinding: boolean;
  canSave: boolean;
  canApply: boolean;
}

export function draftFlags(input: {
  workspace: Workspace | undefined;
  snapshot: EngineSnapshot | undefined;
  draft: ProfileEntry | undefined;
  applyFailedId: string | undefined;
}): DraftFlags {
  const { workspace, snapshot, draft, applyFailedId } = input;
  const status = snapshot?.status;
  const dirty = isDirty(draft, storedEntry(workspace, draft));
  const pending =
    draft !== undefined &&
    (dirty ||
      draft.id !== effectiveProfileId(status, workspace?.settings) ||
      (engineActive(status) && draft.id === applyFailedId));
  const binding = needsBinding(draft?.profile);
  return {
    dirty,
    pending,
    needsBinding: binding,
    canSave: dirty && !binding,
    canApply: draft !== undefined && pending && !binding,
  };
}

export function selectedDevice(snapshot: EngineSnapshot | undefined, devicePath: string): InputDevice | undefined {
  if (!snapshot || devicePath === "") return undefined;
  const listed = snapshot.devices.find((device) => device.path === devicePath);
  if (listed) return listed;
  const current = snapshot.status.device;
  return current && current.path === devicePath ? current : undefined;
}

export function usableControllerCount(snapshot: EngineSnapshot | undefined): number {
  return (snapshot?.devices ?? []).filter((d) => d.gamepad && d.origin !== "virtual" && !d.open_error).length;
}

/** The only usable physical gamepad, else the only one of them with a gyroscope, else "". */
export function automaticDevicePath(devices: readonly InputDevice[]): string {
  const usable = devices.filter((d) => d.origin === "physical" && d.path && d.gamepad && !d.open_error);
  if (usable.length === 1) return usable[0]?.path ?? "";
  const withGyro = usable.filter((d) => d.gyro);
  return withGyro.length === 1 ? (withGyro[0]?.path ?? "") : "";
}

/** The settings' controller unless it is an XInput slot or a virtual device, else the automatic choice. */
export function initialDevicePath(settings: Settings | undefined, snapshot: EngineSnapshot | undefined): string {
  const stored = settings?.device_path ?? "";
  const devices = snapshot?.devices ?? [];
  const virtual = devices.some((d) => d.path === stored && d.origin === "virtual");
  if (stored !== "" && !stored.toLowerCase().startsWith("xinput#") && !virtual) return stored;
  return automaticDevicePath(devices);
}

export type OutputState = "preparing" | "waiting" | "on" | "paused" | "stopped";

export function outputState(status: EngineStatus | undefined): OutputState {
  if (!status || status.ui_navigation === true) return "stopped";
  if (status.state === "preparing_output") return "preparing";
  if (status.state === "waiting") return "waiting";
  if (status.state === "calibrating" || status.state === "capturing" || status.state === "capture_release") return "paused";
  if (status.emitting) return "on";
  return "stopped";
}

/** What is open over the page while a toast stands. */
export interface OpenDialogs {
  dialog?: ShellDialog;
  actionEditor: boolean;
  /** The batch fill's own dialog; not the note that the binding window is filling. */
  batchFill: boolean;
}

/**
 * An error toast is held back while a dialog that shows failures in its own error line is open:
 * new profile, action editor, delete confirmation and batch fill. The same text stands there.
 */
export function errorToastHeldBack(error: boolean, open: OpenDialogs): boolean {
  if (!error) return false;
  const library = open.dialog?.kind === "library" ? open.dialog.view.kind : undefined;
  return library === "new" || library === "delete" || open.actionEditor || open.batchFill;
}
