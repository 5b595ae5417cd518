// The records the front-end reads from the desktop program. Only the members the pages use are
// typed; every record may carry more.
export interface InputDevice {
  id: string;
  name: string;
  vendor?: number;
  product?: number;
  path: string;
  origin: "physical" | "virtual" | "unknown" | string;
  gyro: boolean;
  gamepad: boolean;
  accelerometer?: boolean;
  touchpads: number;
  rumble?: boolean;
  lightbar?: boolean;
  buttons?: string[];
  open_error?: string | null;
}

export interface ChordCapture {
  serial: number;
  chord: string[];
}

export interface Finger {
  active: boolean;
  x: number;
  y: number;
}

export interface NavigationEvent {
  serial: number;
  command: NavigationCommand;
}

export type NavigationCommand =
  | "up" | "down" | "left" | "right" | "confirm" | "edit" | "back"
  | "previous_zone" | "next_zone" | "sidebar" | "save" | "menu";

export type EngineState =
  | "idle" | "running" | "observing" | "waiting" | "preparing_output" | "calibrating"
  | "capturing" | "capture_release" | "navigating" | "faulted";

export interface EngineStatus {
  state: EngineState;
  message: string | null;
  profile_id: string | null;
  profile_name?: string | null;
  device: InputDevice | null;
  emitting: boolean;
  binding_capture: boolean;
  revision: number;
  reload_error?: string | null;
  buttons: boolean[];
  axes: number[];
  stick_regions?: string[];
  pad_outer_capture?: ChordCapture | null;
  touches?: Finger[][];
  calibration_progress?: number;
  motion?: {
    measuring?: unknown;
    orientation_quat?: number[];
    accel_fresh?: boolean;
    quantities?: number[];
  } | null;
  processed_axes?: number[];
  gyro?: number[];
  stats?: { gyro_hz?: number; process_p99_us?: number; queue_p99_us?: number; stale_events?: number } | null;
  reconnects?: number;
  output_backend?: string | null;
  curve_probe?: { phase?: { phase?: string } | null } | null;
  input_serial: number;
  last_input?: string | null;
  input_chord: string[];
  ui_navigation?: boolean;
  navigation_serial?: number;
  navigation_events?: NavigationEvent[];
  navigation_held?: NavigationCommand[];
  output_preview?: OutputPreview | null;
  [member: string]: unknown;
}

export interface MouseSample {
  sequence: number;
  time_ms: number;
  position: [number, number];
  age_ms?: number;
}

export interface PadSample {
  sequence: number;
  time_ms: number;
  axes: [number, number, number, number];
}

export interface KeyMouseEvent {
  kind: "button" | "wheel" | string;
  name?: string;
  down?: boolean;
  delta?: [number, number];
  age_ms: number;
}

export interface OutputPreview {
  generation?: number;
  mouse?: MouseSample[];
  pad_trace?: PadSample[];
  pad_time_ms?: number;
  pad?: {
    left_x: number;
    left_y: number;
    right_x: number;
    right_y: number;
    left_trigger: number;
    right_trigger: number;
  } | null;
  sample_ms?: number;
  key_mouse?: { held?: string[]; recent?: KeyMouseEvent[] } | null;
}

export interface EngineSnapshot {
  status: EngineStatus;
  devices: InputDevice[];
  restart_count: number;
  engine_ready: boolean;
  policy_error: string | null;
  logs: string[];
}

export interface ResponseCurve {
  enabled?: boolean;
  model?: string;
  points?: unknown;
  [member: string]: unknown;
}

export interface Gyro {
  enabled?: boolean;
  output?: string;
  counts_per_degree?: number;
  stick_full_scale_dps?: number;
  right_stick_curve?: ResponseCurve;
  activation?: string;
  pause_input?: string;
  [member: string]: unknown;
}

export type Trigger = "down" | "short" | "long" | "double" | "on_press" | "on_release";

/** The timing fields that actions and gamepad bindings share. */
export interface Timing {
  input: string;
  threshold?: number;
  trigger?: Trigger;
  trigger_ms?: number;
  toggle?: boolean;
  turbo_ms?: number | null;
  allow_simultaneous?: boolean;
  chord_wait_ms?: number;
}

export interface Action extends Timing {
  name?: string;
  output?: string;
  sustain?: boolean;
  repeat_ms?: number | null;
  [member: string]: unknown;
}

export interface GamepadBinding extends Timing {
  output: string;
  [member: string]: unknown;
}

export interface MotionBinding {
  name: string;
  input: string;
  output: string;
  range: number;
  threshold: number;
  mode: "hold" | "toggle" | "turbo";
  turbo_ms: number;
  curve: number[][];
  curve_model?: "points" | "bezier";
  curve_bezier?: number[][] | null;
  [member: string]: unknown;
}

export interface TurnBinding {
  name: string;
  input: string;
  degrees: number;
  duration_ms: number;
  output: "mouse" | "right_stick" | "both";
  [member: string]: unknown;
}

export interface Layer {
  id: string;
  name?: string;
  input?: string;
  activation_mode?: "hold" | "toggle";
  exit_input?: string | null;
  activation_threshold?: number;
  activation_hysteresis?: number;
  settings?: Record<string, unknown>;
  actions: Action[];
  disabled_inputs?: string[];
  [member: string]: unknown;
}

export interface Profile {
  name: string;
  virtual_gamepad?: string;
  gyro?: Gyro;
  actions: Action[];
  gamepad_bindings?: GamepadBinding[] | null;
  layers?: Layer[];
  layer_reset_input?: string | null;
  [member: string]: unknown;
}

export interface ProfileEntry {
  id: string;
  profile: Profile;
}

export interface Settings {
  language?: string;
  device_path?: string | null;
  selected_profile?: string | null;
  output_backend?: string;
  gamepad_backend?: string;
  auto_hide?: boolean;
  controller_overlay?: ControllerOverlaySettings | null;
  motion_calibrations?: Record<string, MotionCalibration>;
  [member: string]: unknown;
}

export type OverlayContent = "key_mouse" | "controller" | "both";
export type OverlayPosition = "top_left" | "top_right" | "bottom_left" | "bottom_right";

export interface ControllerOverlaySettings {
  enabled: boolean;
  obs_enabled: boolean;
  content?: OverlayContent;
  width: number;
  opacity: number;
  position: OverlayPosition;
  monitor: string | null;
  follow_motion: boolean;
}

export type Vec3 = [number, number, number];

export interface MotionCalibration {
  accel_offset: Vec3;
  accel_scale: Vec3;
  gyro_sign: Vec3;
  accel_sign: Vec3;
  mounting: [Vec3, Vec3, Vec3];
  gyro_noise_dps: number;
  accel_noise_g: number;
  accel_faces: [[number[] | null, number[] | null], [number[] | null, number[] | null], [number[] | null, number[] | null]];
}

export interface OverlayState {
  settings: Partial<ControllerOverlaySettings>;
  language: string;
  status: EngineStatus | null;
  status_age_ms?: number;
  device: InputDevice | null;
  restart_count: number;
}

export interface Workspace {
  data_dir: string;
  profiles: ProfileEntry[];
  settings: Settings;
  snapshot: EngineSnapshot;
  warnings: string[];
}

export interface SaveProfileReply {
  entry: ProfileEntry;
  applied: boolean;
  warning: string | null;
}

export type ComponentKind = "hidmaestro" | "hidhide" | "vigem" | "usbip";

export interface ComponentStatus {
  status: string;
  error?: string | null;
}

export interface ComponentStatusRecord {
  hidmaestro?: ComponentStatus;
  hidhide?: ComponentStatus;
  vigem?: ComponentStatus;
  usbip?: ComponentStatus;
  [member: string]: unknown;
}

/** The program's commands used so far, with their arguments and results. */
export interface Commands {
  workspace: { args: Record<string, never>; result: Workspace };
  snapshot: { args: Record<string, never>; result: EngineSnapshot };
  save_profile: { args: { entry: ProfileEntry }; result: SaveProfileReply };
  activate_profile: { args: { id: string; alreadyApplied: boolean }; result: unknown };
  start_mapping: {
    args: { id: string; devicePath: string; emit: boolean; remember: boolean };
    result: Settings | null;
  };
  engine_action: { args: { action: "stop" | "scan" | "calibrate" | "recover" }; result: unknown };
  motion_action: {
    args: { action: string; axis: number | null; positive: boolean | null };
    result: unknown;
  };
  set_ui_navigation: { args: { active: boolean; devicePath: string }; result: unknown };
  set_shortcut_capture: { args: { active: boolean }; result: unknown };
  set_binding_capture: { args: { active: boolean }; result: unknown };
  save_settings: { args: { settings: Settings }; result: Settings };
  edit_game_library: { args: { edit: Record<string, unknown> }; result: Settings };
  open_location: { args: { kind: string }; result: unknown };
  open_calibration_window: {
    args: { profileId: string; curveMode?: boolean; theme: "light" | "dark" };
    result: unknown;
  };
  component_status: { args: Record<string, never>; result: ComponentStatusRecord };
  controller_overlay_state: { args: Record<string, never>; result: OverlayState };
  controller_overlay_ready: { args: Record<string, never>; result: unknown };
  controller_overlay_displays: { args: Record<string, never>; result: { name: string; width: number; height: number }[] };
  obs_source_info: { args: { copy: boolean }; result: { url: string; size: [number, number] } };
  save_sensor_calibration: { args: { devicePath: string; calibration: MotionCalibration }; result: unknown };
}

export type CommandName = keyof Commands;
