// Batch key fill: the scope of one layer's actions, the progress record the main window and the
// binding window exchange, recording a value into it, and writing it back into the draft.
import type { Action, Profile } from "../bridge/types";
import { MAX_ACTIONS } from "../actions/model";
import { effectiveProfile, randomId, updateProfile } from "../editor/layers";
import { outputChordLabel } from "../vocab/inputs";

export const STALE_SCOPE = "配置或动作已改变，请重新打开批量填键。";

export interface FillScope {
  profileId: string;
  profileName: string;
  layerId: string;
  layerName: string;
  actions: Action[];
  maxActions: number;
}

export interface AddedRow {
  name: string;
  output: string;
}

export interface Progress {
  cursor: number;
  values: (string | null)[];
  added: AddedRow[];
}

export function totalActions(profile: Profile): number {
  return profile.actions.length + (profile.layers ?? []).reduce((sum, layer) => sum + layer.actions.length, 0);
}

export function makeScope(id: string, profile: Profile, layerId: string): FillScope {
  const view = effectiveProfile(profile, layerId);
  const layer = (profile.layers ?? []).find((l) => l.id === layerId);
  return {
    profileId: id,
    profileName: profile.name,
    layerId,
    layerName: layer ? (layer.name ?? "") : "",
    actions: structuredClone(view.actions),
    maxActions: view.actions.length + Math.max(0, MAX_ACTIONS - totalActions(profile)),
  };
}

export function newProgress(scope: FillScope): Progress {
  return { cursor: 0, values: scope.actions.map(() => null), added: [] };
}

export function addedName(row: AddedRow): string {
  return row.name.trim() || `新动作 · ${outputChordLabel(row.output)}`;
}

export function rowsOf(scope: FillScope, progress: Progress): Action[] {
  return [
    ...scope.actions,
    ...progress.added.map((row) => ({ name: addedName(row), input: "", output: row.output, threshold: 0.5 })),
  ];
}

export function filledCount(progress: Progress): number {
  return progress.values.filter((v) => v !== null).length + progress.added.length;
}

export type RecordMode = "new" | "continuous" | "single";

/** Stores a recorded output; `stop` tells whether the recording lease ends with it. */
export function recordValue(scope: FillScope, progress: Progress, value: string, mode: RecordMode): { progress: Progress; stop: boolean } {
  if (mode === "new") {
    const added = [...progress.added, { name: "", output: value }];
    return { progress: { ...progress, added, cursor: scope.actions.length + added.length - 1 }, stop: true };
  }
  const rowCount = scope.actions.length + progress.added.length;
  const cursor = progress.cursor;
  const next: Progress = { ...progress, values: [...progress.values], added: [...progress.added] };
  if (cursor < scope.actions.length) next.values[cursor] = value;
  else {
    const i = cursor - scope.actions.length;
    const row = next.added[i];
    if (row) next.added[i] = { ...row, output: value };
  }
  if (mode === "continuous" && cursor + 1 < rowCount) return { progress: { ...next, cursor: cursor + 1 }, stop: false };
  return { progress: next, stop: true };
}

export function removeAdded(scope: FillScope, progress: Progress, index: number): Progress {
  const added = progress.added.filter((_, i) => i !== index);
  const last = Math.max(0, scope.actions.length + added.length - 1);
  return { ...progress, added, cursor: Math.min(progress.cursor, last) };
}

const hasWheel = (output: string) => output.split("+").some((part) => part.trim().startsWith("wheel:"));

/**
 * Writes the fill into the draft's profile, refusing when the draft, the edited layer or the
 * layer's actions changed since the fill opened. Returns the new profile and whether some action
 * still lacks its controller input.
 */
export function applyFill(
  draft: { id: string; profile: Profile },
  editingLayer: string,
  scope: FillScope,
  progress: Progress,
): { profile: Profile; needsInput: boolean } {
  const view = effectiveProfile(draft.profile, editingLayer);
  if (draft.id !== scope.profileId || editingLayer !== scope.layerId || JSON.stringify(view.actions) !== JSON.stringify(scope.actions)) {
    throw new Error(STALE_SCOPE);
  }
  const profile = updateProfile(draft.profile, editingLayer, (p) => {
    p.actions.forEach((action, i) => {
      const value = progress.values[i];
      if (value == null || value === action.output) return;
      action.output = value;
      if (!hasWheel(value)) action.repeat_ms = null;
    });
    for (const row of progress.added) p.actions.push({ name: addedName(row), input: "", output: row.output, threshold: 0.5 });
  });
  const after = effectiveProfile(profile, editingLayer);
  return { profile, needsInput: progress.added.length > 0 || after.actions.some((a) => (a.input ?? "") === "") };
}

export type LeasePhase = "idle" | "starting" | "recording" | "stopping";

export interface LeaseHost {
  call(id: string, action: "start" | "renew" | "stop"): Promise<unknown>;
  foreground(): boolean;
  error(text: string): void;
  changed(phase: LeasePhase): void;
  newId?(): string;
}

export const RENEW_MS = 1000;

/**
 * The recording lease of a fill: one call at a time, so that a stop never overtakes its start and
 * renewals never overlap.
 */
export class FillLease {
  private id: string | undefined;
  private pending: Promise<unknown> = Promise.resolve();
  private timer: ReturnType<typeof setInterval> | undefined;
  private renewing = false;
  phase: LeasePhase = "idle";

  constructor(private readonly host: LeaseHost) {}

  private setPhase(phase: LeasePhase): void {
    this.phase = phase;
    this.host.changed(phase);
  }

  private chain(action: "start" | "renew" | "stop", id: string): Promise<unknown> {
    const call = this.pending.then(() => this.host.call(id, action));
    this.pending = call.catch(() => undefined);
    return call;
  }

  async start(): Promise<void> {
    if (this.id !== undefined) return;
    const id = this.host.newId?.() ?? randomId();
    this.id = id;
    this.setPhase("starting");
    try {
      await this.chain("start", id);
    } catch (error) {
      this.host.error(error instanceof Error ? error.message : String(error));
      await this.stop();
      return;
    }
    if (this.id !== id || this.phase !== "starting") return;
    if (!this.host.foreground()) {
      await this.stop();
      return;
    }
    this.setPhase("recording");
    this.timer = setInterval(() => void this.renew(id), RENEW_MS);
  }

  private async renew(id: string): Promise<void> {
    if (this.renewing || this.id !== id || this.phase !== "recording") return;
    this.renewing = true;
    try {
      await this.chain("renew", id);
    } catch (error) {
      this.host.error(error instanceof Error ? error.message : String(error));
      await this.stop();
    } finally {
      this.renewing = false;
    }
  }

  /** Ends the lease after its pending call; resolves once the stop was sent. */
  async stop(): Promise<void> {
    const id = this.id;
    if (id === undefined || this.phase === "stopping") return;
    this.setPhase("stopping");
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    try {
      await this.chain("stop", id);
    } catch (error) {
      this.host.error(error instanceof Error ? error.message : String(error));
    }
    this.id = undefined;
    this.setPhase("idle");
  }
}
