// Canned records for the fake desktop program: a workspace with two profiles and two physical
// controllers, and an idle engine.
import type {
  EngineSnapshot,
  EngineStatus,
  InputDevice,
  ProfileEntry,
  Workspace,
} from "../../src/bridge/types";

export function device(overrides: Partial<InputDevice> = {}): InputDevice {
  return {
    id: "dev-1",
    name: "DualSense Wireless Controller",
    vendor: 1356,
    product: 3302,
    path: "hid#vid_054c&pid_0ce6#1",
    origin: "physical",
    gyro: true,
    gamepad: true,
    accelerometer: true,
    touchpads: 1,
    rumble: true,
    lightbar: true,
    buttons: [],
    ...overrides,
  };
}

export function status(overrides: Partial<EngineStatus> = {}): EngineStatus {
  return {
    state: "idle",
    message: "引擎已就绪",
    profile_id: null,
    profile_name: null,
    device: null,
    emitting: false,
    binding_capture: false,
    revision: 0,
    reload_error: null,
    buttons: new Array<boolean>(26).fill(false),
    axes: [0, 0, 0, 0, 0, 0],
    stick_regions: ["center", "center"],
    pad_outer_capture: { serial: 0, chord: [] },
    touches: [
      [{ active: false, x: 0, y: 0 }, { active: false, x: 0, y: 0 }],
      [{ active: false, x: 0, y: 0 }, { active: false, x: 0, y: 0 }],
    ],
    calibration_progress: 0,
    motion: {},
    curve_probe: null,
    input_serial: 0,
    last_input: null,
    input_chord: [],
    ui_navigation: false,
    navigation_serial: 0,
    navigation_events: [],
    navigation_held: [],
    ...overrides,
  };
}

export function snapshot(overrides: Partial<EngineSnapshot> = {}): EngineSnapshot {
  return {
    status: status(),
    devices: [device()],
    restart_count: 0,
    engine_ready: true,
    policy_error: null,
    logs: [],
    ...overrides,
  };
}

export function entry(id: string, name: string, overrides: Partial<ProfileEntry["profile"]> = {}): ProfileEntry {
  return {
    id,
    profile: {
      schema_version: 1,
      name,
      virtual_gamepad: "none",
      gyro: {
        enabled: true,
        output: "mouse",
        counts_per_degree: 12,
        stick_full_scale_dps: 360,
        right_stick_curve: { enabled: false, model: "linear", points: [] },
        activation: "",
        pause_input: "",
      },
      actions: [
        { name: "开火", input: "right_trigger", output: "mouse:left" },
        { name: "跳跃", input: "south", output: "key:SPACE" },
      ],
      ...overrides,
    },
  };
}

export function workspace(overrides: Partial<Workspace> = {}): Workspace {
  return {
    data_dir: "C:\\Users\\player\\AppData\\Roaming\\Pivora",
    profiles: [entry("shooter", "射击游戏"), entry("racing", "赛车游戏")],
    settings: {
      language: "zh-CN",
      device_path: "",
      selected_profile: "shooter",
      output_backend: "hid_maestro",
      gamepad_backend: "vigem",
      auto_hide: true,
    },
    snapshot: snapshot(),
    warnings: [],
    ...overrides,
  };
}
