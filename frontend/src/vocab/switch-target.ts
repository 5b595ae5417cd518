// Switch targets of the settings as the values of selection lists.
export type SwitchTarget = { kind: "none" } | { kind: "restore" } | { kind: "profile"; profile_id: string };

export function switchTargetValue(target: SwitchTarget): string {
  return target.kind === "profile" ? target.profile_id : target.kind;
}

export function switchTargetFromValue(value: string): SwitchTarget {
  if (value === "none" || value === "restore") return { kind: value };
  return { kind: "profile", profile_id: value };
}
