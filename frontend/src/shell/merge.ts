// Steps that fold a result of the desktop program into the shell's state.
import { sameJson as same } from "../bridge/json";
import type { ProfileEntry, SaveProfileReply, Workspace } from "../bridge/types";

const copy = <T>(value: T): T => structuredClone(value);

/**
 * The draft after a calibration window saved `saved` over `stored`. Unrelated edits of the draft
 * survive; a calibrated value is taken only where the draft still holds the stored one.
 */
export function mergeCalibratedDraft(
  draft: ProfileEntry | undefined,
  stored: ProfileEntry | undefined,
  saved: ProfileEntry,
): ProfileEntry | undefined {
  if (!draft || !stored || draft.id !== stored.id || draft.id !== saved.id) return draft;
  if (same(draft, stored)) return copy(saved);
  const next = copy(draft);
  const savedGyro = saved.profile.gyro ?? {};
  const draftGyro = (next.profile.gyro ??= {});
  const storedGyro = stored.profile.gyro ?? {};
  const field = savedGyro.output === "mouse" ? "counts_per_degree" : "stick_full_scale_dps";
  if (draftGyro.output === savedGyro.output && same(draftGyro[field], storedGyro[field])) {
    draftGyro[field] = savedGyro[field];
  }
  const draftCurve = draftGyro.right_stick_curve ?? {};
  const storedCurve = storedGyro.right_stick_curve ?? {};
  const savedCurve = savedGyro.right_stick_curve;
  const curveUntouched = (["enabled", "model", "points"] as const).every((k) => same(draftCurve[k], storedCurve[k]));
  if (savedCurve && curveUntouched) {
    draftGyro.right_stick_curve = {
      ...copy(savedCurve),
      ...copy(draftCurve),
      enabled: savedCurve.enabled,
      model: savedCurve.model,
      points: copy(savedCurve.points),
    };
  }
  return next;
}

export interface SaveResultStep {
  workspace: Workspace;
  applyFailedId: string | undefined;
  toast: { text: string; error: boolean };
}

/** Stores a save's entry in the workspace and says what the user is told. */
export function applySaveResult(
  workspace: Workspace,
  applyFailedId: string | undefined,
  reply: SaveProfileReply,
): SaveResultStep {
  const profiles = workspace.profiles.map((entry) => (entry.id === reply.entry.id ? copy(reply.entry) : entry));
  if (!profiles.some((entry) => entry.id === reply.entry.id)) profiles.push(copy(reply.entry));
  let failed = applyFailedId;
  if (reply.warning) failed = reply.entry.id;
  else if (failed === reply.entry.id) failed = undefined;
  const toast = reply.warning
    ? { text: `配置已保存，应用失败：${reply.warning}`, error: true }
    : { text: reply.applied ? "配置已保存并应用" : "配置已保存", error: false };
  return { workspace: { ...workspace, profiles }, applyFailedId: failed, toast };
}
