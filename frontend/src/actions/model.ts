// What the action mapping tab computes from a profile: the virtual gamepad's controls and default
// bindings, the mapping entries with the controls they occupy, the table's rows, filters and
// groups, the timing notes of inputs shared by several triggers, output composition and the
// checks the editors submit with.
import type { Action, GamepadBinding, Layer, MotionBinding, Profile, Timing, Trigger, TurnBinding } from "../bridge/types";
import { isOverridden, normaliseChord } from "../editor/layers";
import { modifierOutputs } from "../vocab/keys";
import { splitChord } from "../vocab/inputs";
import { motionInputs, virtualPadOutputs } from "../controller/vocabulary";

export const MAX_ACTIONS = 128;
export const MAX_BINDINGS = 64;
export const MAX_MOTION_ACTIONS = 64;
export const MAX_TURNS = 32;
export const MAX_PARTS = 4;
export const ACTION_NAME_MAX = 100;

export type Target = "none" | "xbox_360" | "dualshock_4" | "dualsense";

const PAD_BUTTONS = [
  "south", "east", "west", "north", "back", "guide", "start", "left_stick_click", "right_stick_click",
  "left_shoulder", "right_shoulder", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
] as const;
export const STICKS = ["left_stick", "right_stick"] as const;
export const TRIGGERS = ["left_trigger", "right_trigger"] as const;

export function targetOf(profile: Profile): Target {
  const value = profile.virtual_gamepad;
  return value === "xbox_360" || value === "dualshock_4" || value === "dualsense" ? value : "none";
}

/** The controls of a virtual gamepad target. */
export function targetControls(target: Target): string[] {
  if (target === "none") return [];
  const controls: string[] = [...PAD_BUTTONS, ...STICKS, ...TRIGGERS];
  if (target === "dualshock_4" || target === "dualsense") controls.push("touchpad");
  return controls;
}

export function defaultBindings(target: Target): GamepadBinding[] {
  return targetControls(target).map((control) => ({ input: control, output: control }));
}

/** The stored list, or without one the target's default of every control bound to itself. */
export function effectiveBindings(profile: Profile): GamepadBinding[] {
  return profile.gamepad_bindings ?? defaultBindings(targetOf(profile));
}

const isStick = (name: string) => name === "left_stick" || name === "right_stick";
const isTrigger = (name: string) => name === "left_trigger" || name === "right_trigger";

/** A stick output, or a trigger driven by a trigger; the input is trimmed as the validation does. */
export function isAnalogBinding(binding: Pick<GamepadBinding, "input" | "output">): boolean {
  if (isStick(binding.output)) return true;
  return isTrigger(binding.output) && isTrigger(binding.input.trim());
}

export function isPassThrough(profile: Profile): boolean {
  const output = profile.gyro?.output;
  return output === "ds4_imu" || output === "dualsense_imu";
}

// ---- controls an input occupies ------------------------------------------------------------------

export function controlOfInput(part: string): string {
  if (part === "") return "unbound";
  if (part === "touch1" || part === "touch2" || part.startsWith("touch_swipe")) return "touchpad";
  for (const name of [...STICKS, ...TRIGGERS]) if (part.startsWith(name)) return name;
  return part;
}

export function controlsOfInput(input: string | undefined): string[] {
  const parts = splitChord(input ?? "");
  return parts.length === 0 ? ["unbound"] : [...new Set(parts.map(controlOfInput))];
}

// ---- mapping entries -------------------------------------------------------------------------------

export type EntryKind = "action" | "binding" | "turn" | "motion" | "stick_mouse" | "flick" | "gyro";

export interface MappingEntry {
  kind: EntryKind;
  /** Index in the edited list of its kind; -1 for the feature entries. */
  index: number;
  name: string;
  input: string;
  output: string;
  controls: string[];
  /** In layer mode: the layer owns it (its own action, or a section it overrides). */
  owned?: boolean;
  /** A base action shown while a layer is edited. */
  inherited?: boolean;
  source?: Action | GamepadBinding | TurnBinding | MotionBinding;
}

type Obj = Record<string, unknown>;
const obj = (value: unknown): Obj => (value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Obj) : {});

export function motionOf(profile: Profile): Obj {
  return obj(obj(profile.gyro).motion);
}

export function turnsOf(profile: Profile): TurnBinding[] {
  return (motionOf(profile).turns as TurnBinding[] | undefined) ?? [];
}

export function motionBindingsOf(profile: Profile): MotionBinding[] {
  return (motionOf(profile).bindings as MotionBinding[] | undefined) ?? [];
}

const stickControl = (value: unknown) => (value === "left" || value === "left_stick" ? "left_stick" : "right_stick");

/**
 * The entries the diagram shows. `view` is the edited profile (the layer view in layer mode),
 * `base` the base profile and `layer` the edited layer, if any.
 */
export function mappingEntries(view: Profile, base: Profile, layer?: Layer): MappingEntry[] {
  const entries: MappingEntry[] = [];
  const owns = (path: string) => (layer ? isOverridden(layer, path) : undefined);
  if (layer) {
    const hidden = new Set([...(layer.disabled_inputs ?? []), ...layer.actions.map((a) => a.input)].map(normaliseChord));
    base.actions.forEach((action, index) => {
      if (hidden.has(normaliseChord(action.input))) return;
      entries.push(actionEntry(action, index, { owned: false, inherited: true }));
    });
  }
  view.actions.forEach((action, index) => entries.push(actionEntry(action, index, layer ? { owned: true } : {})));
  const controls = new Set(targetControls(targetOf(view)));
  effectiveBindings(view).forEach((binding, index) => {
    if (!controls.has(binding.output)) return;
    entries.push({
      kind: "binding", index, name: binding.output, input: binding.input, output: binding.output,
      controls: controlsOfInput(binding.input), owned: owns("gamepad_bindings"), source: binding,
    });
  });
  turnsOf(view).forEach((turn, index) =>
    entries.push({
      kind: "turn", index, name: turn.name, input: turn.input, output: turn.output,
      controls: controlsOfInput(turn.input), owned: owns("gyro.motion.turns"), source: turn,
    }),
  );
  const passThrough = isPassThrough(view);
  if (!passThrough) {
    motionBindingsOf(view).forEach((binding, index) =>
      entries.push({
        kind: "motion", index, name: binding.name, input: binding.input, output: binding.output,
        controls: ["motion"], owned: owns("gyro.motion.bindings"), source: binding,
      }),
    );
  }
  const stickMouse = obj(view.stick_mouse);
  if (stickMouse.enabled === true) {
    entries.push({
      kind: "stick_mouse", index: -1, name: "摇杆鼠标", input: "", output: "mouse",
      controls: [stickControl(stickMouse.stick)], owned: owns("stick_mouse"),
    });
  }
  const flick = obj(motionOf(view).flick);
  if (flick.enabled === true && !passThrough) {
    entries.push({
      kind: "flick", index: -1, name: "拨动／转动", input: "", output: "mouse",
      controls: [stickControl(flick.stick)], owned: owns("gyro.motion.flick"),
    });
  }
  if (view.gyro?.enabled === true) {
    entries.push({
      // "always" names no input: the entry then has none, and its tag says the gyro is always on.
      kind: "gyro", index: -1, name: "体感", input: view.gyro.activation === "always" ? "" : (view.gyro.activation ?? ""), output: view.gyro.output ?? "mouse",
      controls: ["motion"], owned: owns("gyro"),
    });
  }
  return entries;
}

function actionEntry(action: Action, index: number, marks: Pick<MappingEntry, "owned" | "inherited">): MappingEntry {
  return {
    kind: "action", index, name: action.name ?? "", input: action.input, output: action.output ?? "",
    controls: controlsOfInput(action.input), source: action, ...marks,
  };
}

export interface DiagramGroup {
  id: string;
  label: string;
  controls: string[];
}

export const DIAGRAM_GROUPS: readonly DiagramGroup[] = [
  { id: "left_top", label: "左肩键与扳机", controls: ["left_trigger", "left_shoulder"] },
  { id: "left_stick", label: "左摇杆", controls: ["left_stick"] },
  { id: "dpad", label: "方向键", controls: ["dpad_up", "dpad_left", "dpad_right", "dpad_down"] },
  { id: "right_top", label: "右肩键与扳机", controls: ["right_trigger", "right_shoulder"] },
  { id: "face", label: "面部按键", controls: ["north", "west", "east", "south"] },
  { id: "right_stick", label: "右摇杆", controls: ["right_stick"] },
  { id: "center", label: "中央按键与触摸板", controls: ["back", "guide", "start", "touchpad"] },
  {
    id: "extra",
    label: "背键与扩展键",
    controls: ["left_paddle1", "left_paddle2", "right_paddle1", "right_paddle2", "misc1", "misc2", "misc3", "misc4", "misc5", "misc6"],
  },
  { id: "motion", label: "体感与其他", controls: ["motion"] },
];

/** The virtual-pad outputs of motion actions ("pad:" keys) by diagram group, in the diagram's order. */
export function padOutputGroups(): { group: DiagramGroup; outputs: { key: string; shown: string }[] }[] {
  const outputs = Object.entries(virtualPadOutputs).map(([key, shown]) => ({ key, shown }));
  return DIAGRAM_GROUPS.map((group) => ({ group, outputs: outputs.filter((o) => group.controls.includes(controlOfInput(o.shown))) })).filter((g) => g.outputs.length > 0);
}

/** The diagram's groups with their entries; controls no group names fall to the last group. */
export function groupEntries(entries: readonly MappingEntry[]): { group: DiagramGroup; entries: MappingEntry[] }[] {
  const home = new Map<string, string>();
  for (const group of DIAGRAM_GROUPS) for (const control of group.controls) home.set(control, group.id);
  return DIAGRAM_GROUPS.map((group) => ({
    group,
    entries: entries.filter((entry) => entry.controls.some((control) => (home.get(control) ?? "motion") === group.id)),
  }));
}

// ---- the table ---------------------------------------------------------------------------------------

export interface TableRow extends MappingEntry {
  /** The group key: "motion:" plus the input for motion actions, else the normalised chord. */
  group: string;
}

export function tableRows(view: Profile): TableRow[] {
  const controls = new Set(targetControls(targetOf(view)));
  const rows: TableRow[] = [];
  const push = (entry: MappingEntry) =>
    rows.push({ ...entry, group: entry.kind === "motion" ? `motion:${entry.input}` : normaliseChord(entry.input) });
  effectiveBindings(view).forEach((binding, index) => {
    if (controls.has(binding.output)) {
      push({ kind: "binding", index, name: binding.output, input: binding.input, output: binding.output, controls: controlsOfInput(binding.input), source: binding });
    }
  });
  view.actions.forEach((action, index) => push(actionEntry(action, index, {})));
  turnsOf(view).forEach((turn, index) =>
    push({ kind: "turn", index, name: turn.name, input: turn.input, output: turn.output, controls: controlsOfInput(turn.input), source: turn }),
  );
  if (!isPassThrough(view)) {
    motionBindingsOf(view).forEach((binding, index) =>
      push({ kind: "motion", index, name: binding.name, input: binding.input, output: binding.output, controls: ["motion"], source: binding }),
    );
  }
  return rows;
}

/** How many rows use each control, largest first (ties in first-seen order). */
export function controlCounts(rows: readonly TableRow[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const row of rows) for (const control of row.controls) counts.set(control, (counts.get(control) ?? 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1]);
}

export interface RowFilter {
  query: string;
  control?: string;
  touchOnly?: boolean;
  split?: boolean;
  /** The texts shown for a row (input, output, trigger name), in the interface language. */
  shown(row: TableRow): string[];
}

const isTouchInput = (part: string, split: boolean) => part.startsWith("touch") || (split && part === "misc2");

export function filterRows(rows: readonly TableRow[], filter: RowFilter): TableRow[] {
  const query = filter.query.trim().toLowerCase();
  return rows.filter((row) => {
    if (filter.control !== undefined && !row.controls.includes(filter.control)) return false;
    if (filter.touchOnly && !splitChord(row.input).some((part) => isTouchInput(part, filter.split === true))) return false;
    if (query === "") return true;
    return [row.name, row.input, ...filter.shown(row)].some((text) => text.toLowerCase().includes(query));
  });
}

/** Rows grouped by input, the group without input first, then in first-seen order. */
export function groupRows(rows: readonly TableRow[]): { key: string; rows: TableRow[] }[] {
  const groups = new Map<string, TableRow[]>();
  for (const row of rows) {
    const list = groups.get(row.group) ?? [];
    list.push(row);
    groups.set(row.group, list);
  }
  const out = [...groups].map(([key, list]) => ({ key, rows: list }));
  return [...out.filter((g) => g.key === ""), ...out.filter((g) => g.key !== "")];
}

/** Bindings of every target control that no binding uses yet, keeping the list at most 64 long. */
export function standardLayoutFill(profile: Profile): GamepadBinding[] {
  const bindings = [...effectiveBindings(profile)];
  const used = new Set<string>();
  for (const binding of bindings) {
    used.add(binding.output);
    for (const part of splitChord(binding.input)) used.add(part);
  }
  for (const control of targetControls(targetOf(profile))) {
    if (bindings.length >= MAX_BINDINGS) break;
    if (!used.has(control)) bindings.push({ input: control, output: control });
  }
  return bindings;
}

export function fillAddsSomething(profile: Profile): boolean {
  return standardLayoutFill(profile).length > effectiveBindings(profile).length;
}

// ---- input conflicts ---------------------------------------------------------------------------------

const OPPOSITE: Readonly<Record<string, string>> = { up: "down", down: "up", left: "right", right: "left" };
const RING = /^(left|right)_stick_(inner|outer)(?:_(up|down|left|right))?$/;
const DIRECTION = /^(left_stick|right_stick|dpad)_(up|down|left|right)$/;

/** Whether two inputs cannot be held in one chord. */
export function inputsConflict(a: string, b: string): boolean {
  if (a === b) return true;
  const da = DIRECTION.exec(a);
  const db = DIRECTION.exec(b);
  if (da && db && da[1] === db[1] && OPPOSITE[da[2]!] === db[2]) return true;
  const ra = RING.exec(a);
  const rb = RING.exec(b);
  if (ra && rb && ra[1] === rb[1]) return ra[2] === "inner" || rb[2] === "inner" || (ra[3] !== undefined && rb[3] !== undefined);
  return false;
}

export function conflictsWithChord(parts: readonly string[], candidate: string): boolean {
  return parts.some((part) => inputsConflict(part, candidate));
}

/**
 * The chord after picking `name` in an input picker: in combination mode a pick toggles the input,
 * otherwise it replaces the chord. A whole stick never combines: picking one, or picking anything
 * while the chord is one, replaces the chord.
 */
export function pickInput(parts: readonly string[], name: string, combine: boolean): string[] {
  if (!combine || isStick(name) || parts.some(isStick)) return [name];
  return parts.includes(name) ? parts.filter((part) => part !== name) : [...parts, name];
}

/** In combination mode an input that would make a fifth part or conflict with a part is offered disabled. */
export function inputPickDisabled(parts: readonly string[], name: string, combine: boolean): boolean {
  if (!combine || parts.includes(name) || isStick(name) || parts.some(isStick)) return false;
  return parts.length >= MAX_PARTS || conflictsWithChord(parts, name);
}

// ---- timing -------------------------------------------------------------------------------------------

export const TRIGGER_NAMES: Readonly<Record<Trigger, string>> = {
  down: "按住",
  short: "短按",
  long: "长按",
  double: "双击",
  on_press: "按下时触发",
  on_release: "松开时触发",
};

export function triggerMsFor(trigger: Trigger): number {
  return trigger === "on_press" || trigger === "on_release" ? 50 : 250;
}

/** Trigger inputs and stick directions: inputs read against a threshold. */
export function hasAnalogPart(input: string): boolean {
  return splitChord(input).some((part) => isTrigger(part) || /^(left|right)_stick_(up|down|left|right)$/.test(part));
}

export const NOTE_LONG = "同一输入有长按：普通动作等待松开；达到长按时间后只触发长按。";
export const NOTE_SHORT = "同一输入有短按：短按时间内松开只触发短按；超过该时间后由其余触发方式决定输出。";
export const NOTE_DOUBLE = "同一输入有双击：单次按压需等待双击时间窗（{0} ms）结束；识别为双击后取消单次动作。";
export const NOTE_LONG_DOUBLE = "长按与双击共用输入时，先识别成功的触发方式生效，直到本次松开。";

export interface TimingPeers {
  short?: number;
  long?: number;
  double?: number;
}

/**
 * The other entries that share the edited one's input and so interact with its timing. `self`
 * is left out of the candidates by identity.
 */
export function timingPeers(self: Timing, profile: Profile, selfRef?: unknown): TimingPeers {
  if (self.allow_simultaneous) return {};
  const input = normaliseChord(self.input);
  const analog = hasAnalogPart(self.input);
  const threshold = self.threshold ?? 0.5;
  const target = targetOf(profile);
  const candidates: Timing[] = profile.actions.filter((a) => a !== selfRef);
  if (target !== "none") {
    const touchOutputs = target === "dualshock_4" || target === "dualsense";
    for (const binding of effectiveBindings(profile)) {
      if (binding === selfRef || isAnalogBinding(binding)) continue;
      if (binding.output === "touchpad" && !touchOutputs) continue;
      candidates.push(binding);
    }
  }
  const peers: TimingPeers = {};
  for (const peer of candidates) {
    if (peer.allow_simultaneous || normaliseChord(peer.input) !== input) continue;
    if (analog && (peer.threshold ?? 0.5) !== threshold) continue;
    const ms = peer.trigger_ms ?? 250;
    if (peer.trigger === "short") peers.short = Math.max(peers.short ?? 0, ms);
    else if (peer.trigger === "long") peers.long = Math.min(peers.long ?? Number.POSITIVE_INFINITY, ms);
    else if (peer.trigger === "double") peers.double = Math.max(peers.double ?? 0, ms);
  }
  return peers;
}

export function timingNotes(trigger: Trigger, peers: TimingPeers): string[] {
  const notes: string[] = [];
  const plain = trigger === "down" || trigger === "on_press" || trigger === "on_release";
  if (plain && peers.long !== undefined) notes.push(NOTE_LONG);
  if (plain && peers.short !== undefined) notes.push(NOTE_SHORT);
  if ((plain || trigger === "short") && peers.double !== undefined) notes.push(NOTE_DOUBLE.replace("{0}", String(peers.double)));
  if ((trigger === "long" || trigger === "double") && peers.long !== undefined && peers.double !== undefined) notes.push(NOTE_LONG_DOUBLE);
  return notes;
}

// ---- output composition --------------------------------------------------------------------------------

const modifiers = new Set(modifierOutputs);
const isWheel = (part: string) => part.startsWith("wheel:");

/** The output parts after choosing `choice`. */
export function composeOutput(parts: readonly string[], choice: string, combination: boolean): string[] {
  if (parts.includes(choice) && (combination || modifiers.has(choice))) return parts.filter((part) => part !== choice);
  if (modifiers.has(choice)) return [...parts, choice];
  if (combination) return [...parts.filter((part) => !(isWheel(choice) && isWheel(part))), choice];
  return [...parts.filter((part) => modifiers.has(part)), choice];
}

export function outputChoiceDisabled(parts: readonly string[], choice: string, combination: boolean): boolean {
  return composeOutput(parts, choice, combination).length > MAX_PARTS;
}

/** Sets the output; without a wheel output the scroll repeat goes. */
export function withOutput<T extends Action>(action: T, parts: readonly string[]): T {
  const next = { ...action, output: parts.join("+") };
  if (!parts.some(isWheel)) next.repeat_ms = null;
  return next;
}

// ---- checks -------------------------------------------------------------------------------------------

const intIn = (value: unknown, lo: number, hi: number) =>
  value === undefined || value === null || (Number.isInteger(value) && (value as number) >= lo && (value as number) <= hi);
const thresholdOk = (value: number | undefined) => value === undefined || (Number.isFinite(value) && value >= 0 && value < 1);

export const REPEAT_MESSAGE = "滚动间隔需为 20–2000 ms 的整数。";

export function actionComplete(action: Action): boolean {
  const inputs = splitChord(action.input).length;
  const outputs = splitChord(action.output ?? "").length;
  return (
    (action.name ?? "").trim() !== "" &&
    inputs >= 1 && inputs <= MAX_PARTS &&
    outputs >= 1 && outputs <= MAX_PARTS &&
    thresholdOk(action.threshold) &&
    intIn(action.trigger_ms, 10, 5000) &&
    intIn(action.turbo_ms, 20, 2000) &&
    intIn(action.repeat_ms, 20, 2000) &&
    intIn(action.chord_wait_ms, 0, 500)
  );
}

/** The submit-time check: the message that refuses the action, or undefined. */
export function actionSubmitError(action: Action): string | undefined {
  if ((action.name ?? "").trim() === "" || action.input.trim() === "" || (action.output ?? "").trim() === "") return "请填写动作名称、手柄输入和键鼠输出。";
  if (!intIn(action.repeat_ms, 20, 2000)) return REPEAT_MESSAGE;
  return undefined;
}

export const TAKEN_MESSAGE = "同一个虚拟摇杆或扳机只能绑定一条映射";

/** Whether another binding already drives this stick or trigger output. */
export function outputTaken(bindings: readonly GamepadBinding[], index: number | null, output: string): boolean {
  if (!isStick(output) && !isTrigger(output)) return false;
  return bindings.some((binding, i) => i !== index && binding.output === output && isAnalogBinding(binding));
}

export function bindingSavable(binding: GamepadBinding, target: Target, bindings: readonly GamepadBinding[], index: number | null): boolean {
  if (!targetControls(target).includes(binding.output) || outputTaken(bindings, index, binding.output)) return false;
  const parts = splitChord(binding.input);
  if (isStick(binding.output)) {
    if (parts.length !== 1 || !isStick(parts[0]!)) return false;
  } else if (parts.length < 1 || parts.length > MAX_PARTS || parts.some(isStick)) return false;
  return (
    thresholdOk(binding.threshold) &&
    intIn(binding.trigger_ms, 10, 5000) &&
    intIn(binding.turbo_ms, 20, 2000) &&
    intIn(binding.chord_wait_ms, 0, 500)
  );
}

/** An analog binding always holds: no trigger options, toggle, turbo or simultaneity. */
export function settleAnalog(binding: GamepadBinding): GamepadBinding {
  if (!isAnalogBinding(binding)) return binding;
  const { trigger_ms: _ms, turbo_ms: _turbo, ...rest } = binding;
  return { ...rest, trigger: "down", toggle: false, turbo_ms: null, allow_simultaneous: false };
}

/** Choosing a stick input clears a non-stick output and the other way round; outputs likewise. */
export function withBindingInput(binding: GamepadBinding, input: string): GamepadBinding {
  const stickIn = isStick(input.trim());
  const output = stickIn !== isStick(binding.output) ? "" : binding.output;
  return settleAnalog({ ...binding, input, output });
}

export function withBindingOutput(binding: GamepadBinding, output: string): GamepadBinding {
  const input = isStick(output) !== isStick(binding.input.trim()) ? "" : binding.input;
  return settleAnalog({ ...binding, input, output });
}

export function motionRange(input: string): number {
  return motionInputs.find((m) => m.input === input)?.range ?? 360;
}

export function motionRangeLimit(input: string): number {
  if (input.startsWith("imu_tilt")) return 90;
  if (input.startsWith("imu_accel")) return 8;
  return 4000;
}

export function motionComplete(binding: MotionBinding): boolean {
  const ok = (v: number, lo: number, hi: number) => Number.isFinite(v) && v >= lo && v <= hi;
  return (
    binding.name.trim() !== "" &&
    binding.input !== "" &&
    binding.output !== "" &&
    ok(binding.range, 0.01, Math.min(4000, motionRangeLimit(binding.input))) &&
    ok(binding.threshold, 0, 0.99) &&
    (binding.mode !== "turbo" || ok(binding.turbo_ms, 20, 2000))
  );
}

export function turnComplete(turn: TurnBinding): boolean {
  return (
    turn.name.trim() !== "" &&
    turn.input.trim() !== "" &&
    Number.isFinite(turn.degrees) && turn.degrees >= -720 && turn.degrees <= 720 &&
    Number.isFinite(turn.duration_ms) && turn.duration_ms >= 0 && turn.duration_ms <= 5000
  );
}

export const NEW_ACTION: Action = { name: "新动作", input: "south", output: "", threshold: 0.5 };
export const NEW_MOTION: MotionBinding = {
  name: "倾斜动作", input: "imu_tilt_left", output: "key:Q", range: 45, threshold: 0.4, mode: "hold", turbo_ms: 100, curve: [[0, 0], [1, 1]],
};
export const NEW_TURN: TurnBinding = { name: "转身", input: "right_stick_click", degrees: 180, duration_ms: 100, output: "mouse" };

export function withMotionInput(binding: MotionBinding, input: string): MotionBinding {
  return { ...binding, input, range: motionRange(input) };
}

/** Deleting a binding row stores the whole list, from the default when none was stored. */
export function deleteBinding(profile: Profile, index: number): void {
  profile.gamepad_bindings = effectiveBindings(profile).filter((_, i) => i !== index);
}

export interface ToolState {
  batchFill: boolean;
  addAction: boolean;
  addBinding?: boolean;
  fillStandard?: boolean;
  addMotion?: boolean;
  addTurn?: boolean;
}

/** Which tools the tab offers (absent: not shown) and whether each is enabled. */
export function toolStates(view: Profile, options: { blocked: boolean; touchOnly: boolean }): ToolState {
  const free = !options.blocked;
  const state: ToolState = {
    batchFill: free && view.actions.length > 0,
    addAction: free && view.actions.length < MAX_ACTIONS,
  };
  if (targetOf(view) !== "none") {
    state.addBinding = free && effectiveBindings(view).length < MAX_BINDINGS;
    if (fillAddsSomething(view)) state.fillStandard = free;
  }
  if (!options.touchOnly) {
    if (!isPassThrough(view)) state.addMotion = free && motionBindingsOf(view).length < MAX_MOTION_ACTIONS;
    state.addTurn = free && turnsOf(view).length < MAX_TURNS;
  }
  return state;
}
