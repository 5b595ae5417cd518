// Layers as overlays of the base profile, as pure functions on JSON values: the view a tab
// shows, an edit turned into the layer's overrides, the override test, restoring inheritance and
// the preview of which actions a layer replaces or loses to a later layer. Lists are always
// replaced whole; an object {"clear": true} inside a layer's settings sets that field to none.
import { sameJson } from "../bridge/json";
import type { Action, Layer, Profile } from "../bridge/types";
import { splitChord } from "../vocab/inputs";

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

export const MAX_LAYERS = 8;
export const LAYER_NAME_MAX = 60;

/** The sections of a layer's settings, in the order edits are compared. */
export const OVERRIDE_SECTIONS = [
  "gyro",
  "gamepad_bindings",
  "input",
  "feedback",
  "touchpad",
  "stick_mouse",
  "stick_deadzone",
  "stick_zones",
  "stick_rebound_ms",
] as const;

export const CLEAR_MARKER: JsonObject = { clear: true };

const copy = <T>(value: T): T => structuredClone(value);

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isClearMarker(value: unknown): boolean {
  return isObject(value) && value.clear === true && Object.keys(value).length === 1;
}

function mergeInto(target: JsonObject, overrides: JsonObject): void {
  for (const [key, value] of Object.entries(overrides)) {
    if (isClearMarker(value)) target[key] = null;
    else if (isObject(value) && isObject(target[key])) mergeInto(target[key] as JsonObject, value);
    else target[key] = copy(value);
  }
}

export function findLayer(profile: Profile, layerId: string): Layer | undefined {
  return (profile.layers ?? []).find((layer) => layer.id === layerId);
}

/** The base profile with the layer's settings merged in and the layer's own actions. */
export function layerView(base: Profile, layer: Layer): Profile {
  const view = copy(base) as unknown as JsonObject;
  const settings = layer.settings;
  if (isObject(settings)) mergeInto(view, settings);
  view.actions = copy((layer.actions ?? []) as unknown as Json[]);
  return view as unknown as Profile;
}

/** What the tabs show: the base profile, or the view of the edited layer. */
export function effectiveProfile(base: Profile, layerId: string): Profile {
  const layer = layerId === "" ? undefined : findLayer(base, layerId);
  return layer ? layerView(base, layer) : base;
}

const same = sameJson;

/** The override that turns `before` into `after`, or undefined when they are equal. */
export function difference(before: Json | undefined, after: Json | undefined): Json | undefined {
  if (same(before, after)) return undefined;
  if (after === undefined || after === null) return copy(CLEAR_MARKER);
  if (isObject(before) && isObject(after)) {
    const out: JsonObject = {};
    for (const key of new Set([...Object.keys(before), ...Object.keys(after)])) {
      const diff = difference(before[key], after[key]);
      if (diff !== undefined) out[key] = diff;
    }
    return Object.keys(out).length === 0 ? undefined : out;
  }
  return copy(after);
}

function mergeOverride(existing: Json | undefined, diff: Json): Json {
  if (!isObject(existing) || !isObject(diff) || isClearMarker(existing) || isClearMarker(diff)) return diff;
  const out = copy(existing);
  for (const [key, value] of Object.entries(diff)) {
    out[key] = key in out && !isClearMarker(value) ? mergeOverride(out[key], value) : value;
  }
  return out;
}

/** Applies `edit` to the layer's view and stores only the differences in the layer. */
export function editLayer(base: Profile, layerId: string, edit: (view: Profile) => void): Profile {
  const next = copy(base);
  const layer = findLayer(next, layerId);
  if (!layer) return next;
  const view = layerView(next, layer);
  const edited = copy(view);
  edit(edited);
  const settings: JsonObject = isObject(layer.settings) ? (layer.settings as JsonObject) : {};
  const viewObject = view as unknown as JsonObject;
  const editedObject = edited as unknown as JsonObject;
  for (const section of OVERRIDE_SECTIONS) {
    const diff = difference(viewObject[section], editedObject[section]);
    if (diff === undefined) continue;
    settings[section] = section in settings ? mergeOverride(settings[section], diff) : diff;
  }
  layer.settings = settings;
  layer.actions = edited.actions;
  return next;
}

/** The profile after `edit`: on the base directly, or through the layer's overrides. */
export function updateProfile(base: Profile, layerId: string, edit: (profile: Profile) => void): Profile {
  if (layerId !== "" && findLayer(base, layerId)) return editLayer(base, layerId, edit);
  const next = copy(base);
  edit(next);
  return next;
}

/** Whether the layer overrides the dotted path (a marker or a non-object on the way counts). */
export function isOverridden(layer: Layer, path: string): boolean {
  let at: Json | undefined = layer.settings as Json | undefined;
  for (const key of path.split(".")) {
    if (isClearMarker(at)) return true;
    if (!isObject(at)) return at !== undefined && at !== null;
    if (!(key in at)) return false;
    at = at[key];
  }
  return true;
}

/** Deletes the layer's override of the path; sections left empty go too. */
export function restoreInheritance(layer: Layer, path: string): Layer {
  const next = copy(layer);
  const settings = next.settings;
  if (!isObject(settings)) return next;
  const keys = path.split(".");
  const trail: [JsonObject, string][] = [];
  let at: JsonObject = settings;
  for (const key of keys) {
    if (!(key in at)) return next;
    trail.push([at, key]);
    const value = at[key];
    if (!isObject(value) || isClearMarker(value)) break;
    at = value;
  }
  const last = trail[trail.length - 1];
  if (!last) return next;
  delete last[0][last[1]];
  for (let i = trail.length - 2; i >= 0; i--) {
    const [parent, key] = trail[i]!;
    const child = parent[key];
    if (isObject(child) && Object.keys(child).length === 0) delete parent[key];
    else break;
  }
  return next;
}

export function restoreInProfile(profile: Profile, layerId: string, paths: readonly string[]): Profile {
  const next = copy(profile);
  next.layers = (next.layers ?? []).map((layer) =>
    layer.id === layerId ? paths.reduce((acc, path) => restoreInheritance(acc, path), layer) : layer,
  );
  return next;
}

/** A chord in the form used to compare inputs: parts trimmed, sorted and joined with "+". */
export function normaliseChord(chord: string | undefined): string {
  return splitChord(chord ?? "").sort().join("+");
}

/** A random version-4 UUID; outside a secure context randomUUID is missing but random bytes are not. */
export function randomId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newLayer(name: string, makeId: () => string = randomId): Layer {
  return {
    id: makeId(),
    name,
    input: "left_shoulder",
    activation_threshold: 0.5,
    activation_hysteresis: 0.1,
    settings: {},
    actions: [],
    disabled_inputs: [],
  };
}

/** A new threshold with the hysteresis lowered to at most half of it. */
export function withThreshold(layer: Layer, threshold: number): Layer {
  const hysteresis = typeof layer.activation_hysteresis === "number" ? layer.activation_hysteresis : 0.1;
  return { ...layer, activation_threshold: threshold, activation_hysteresis: Math.min(hysteresis, threshold / 2) };
}

/** Swaps the layer with its neighbour (`by` -1: earlier, +1: later). */
export function moveLayer(profile: Profile, layerId: string, by: -1 | 1): Profile {
  const layers = [...(profile.layers ?? [])];
  const at = layers.findIndex((layer) => layer.id === layerId);
  const to = at + by;
  if (at < 0 || to < 0 || to >= layers.length) return profile;
  [layers[at], layers[to]] = [layers[to]!, layers[at]!];
  return { ...profile, layers };
}

export type PreviewKind = "禁用继承" | "替换继承" | "会被高优先级层覆盖";

export interface PreviewEntry {
  kind: PreviewKind;
  source: string;
  action: Action;
}

export const BASE_LAYER_NAME = "基础层";

/** Which actions the layer disables or replaces below it, and which of its own a later layer overrides. */
export function overridePreview(profile: Profile, layerId: string): PreviewEntry[] {
  const layers = profile.layers ?? [];
  const at = layers.findIndex((layer) => layer.id === layerId);
  const layer = layers[at];
  if (!layer) return [];
  const disabledOf = (l: Layer) => new Set(((l.disabled_inputs as string[] | undefined) ?? []).map(normaliseChord));
  const inputsOf = (actions: readonly Action[]) => new Set(actions.map((a) => normaliseChord(a.input)));
  const disabled = disabledOf(layer);
  const own = inputsOf(layer.actions ?? []);
  const entries: PreviewEntry[] = [];
  const sources: [string, readonly Action[]][] = [
    [BASE_LAYER_NAME, profile.actions ?? []],
    ...layers.slice(0, at).map((l): [string, readonly Action[]] => [l.name ?? "", l.actions ?? []]),
  ];
  for (const [source, actions] of sources) {
    for (const action of actions) {
      const input = normaliseChord(action.input);
      if (disabled.has(input)) entries.push({ kind: "禁用继承", source, action });
      else if (own.has(input)) entries.push({ kind: "替换继承", source, action });
    }
  }
  for (const later of layers.slice(at + 1)) {
    const hidden = new Set([...disabledOf(later), ...inputsOf(later.actions ?? [])]);
    for (const action of layer.actions ?? []) {
      if (hidden.has(normaliseChord(action.input))) {
        entries.push({ kind: "会被高优先级层覆盖", source: later.name ?? "", action });
      }
    }
  }
  return entries;
}

/** Section names of the "恢复继承：" buttons. */
export const SECTION_NAMES: Readonly<Record<string, string>> = {
  gyro: "体感",
  gamepad_bindings: "虚拟手柄映射",
  stick_mouse: "摇杆鼠标",
  stick_deadzone: "摇杆死区",
  stick_zones: "摇杆区域",
  stick_rebound_ms: "防回弹",
};
