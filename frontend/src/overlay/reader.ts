// One tolerant reader for what the overlays receive from outside the page: the streaming page's
// frame and the desktop overlay's state. A record whose fields have the wrong type, or a frame
// whose size is not two finite positive numbers, is a failed read (undefined), never an
// exception; the statuses inside keep only members of the types the views read.
import type { EngineStatus, Finger, InputDevice, KeyMouseEvent, MouseSample, OutputPreview, OverlayState } from "../bridge/types";

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const numbers = (v: unknown): number[] | undefined => (Array.isArray(v) ? v.map((x) => (isFiniteNumber(x) ? x : 0)) : undefined);
const booleans = (v: unknown): boolean[] | undefined => (Array.isArray(v) ? v.map((x) => x === true) : undefined);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

type Kind = "string" | "number" | "boolean" | "object" | "array";

/** Present members must have their type; an absent one is fine, and so is null where "|null" says. */
function typed(record: Json, fields: Record<string, Kind | `${Kind}|null`>): boolean {
  return Object.entries(fields).every(([name, spec]) => {
    const v = record[name];
    if (v === undefined) return true;
    const nullable = spec.endsWith("|null");
    if (v === null) return nullable;
    const kind = (nullable ? spec.slice(0, -"|null".length) : spec) as Kind;
    switch (kind) {
      case "number":
        return isFiniteNumber(v);
      case "object":
        return isObject(v);
      case "array":
        return Array.isArray(v);
      default:
        return typeof v === kind;
    }
  });
}

export function readDevice(value: unknown): InputDevice | null | undefined {
  if (value === null) return null;
  if (!isObject(value)) return undefined;
  if (!typed(value, { name: "string", vendor: "number", product: "number", gyro: "boolean", buttons: "array", path: "string" })) {
    return undefined;
  }
  // The engine numbers its devices; a text id is read as it is.
  if (value.id !== undefined && typeof value.id !== "string" && !isFiniteNumber(value.id)) return undefined;
  return {
    id: isFiniteNumber(value.id) ? String(value.id) : (text(value.id) ?? ""),
    name: text(value.name) ?? "",
    vendor: isFiniteNumber(value.vendor) ? value.vendor : undefined,
    product: isFiniteNumber(value.product) ? value.product : undefined,
    path: text(value.path) ?? "",
    origin: text(value.origin) ?? "physical",
    gyro: value.gyro === true,
    gamepad: value.gamepad !== false,
    accelerometer: value.accelerometer === true,
    touchpads: isFiniteNumber(value.touchpads) ? value.touchpads : 0,
    buttons: Array.isArray(value.buttons) ? value.buttons.filter((b): b is string => typeof b === "string") : [],
  };
}

function readMouse(value: unknown): MouseSample[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((s) => {
    const position = numbers(s.position) ?? [0, 0];
    return {
      sequence: isFiniteNumber(s.sequence) ? s.sequence : 0,
      time_ms: isFiniteNumber(s.time_ms) ? s.time_ms : 0,
      position: [position[0] ?? 0, position[1] ?? 0],
      age_ms: isFiniteNumber(s.age_ms) ? s.age_ms : 0,
    };
  });
}

function readKeyMouse(value: unknown): OutputPreview["key_mouse"] {
  if (!isObject(value)) return null;
  const held = Array.isArray(value.held) ? value.held.filter((h): h is string => typeof h === "string") : [];
  const recent: KeyMouseEvent[] = Array.isArray(value.recent)
    ? value.recent.filter(isObject).map((e) => {
        const delta = numbers(e.delta) ?? [0, 0];
        return {
          kind: text(e.kind) ?? "",
          name: text(e.name),
          down: e.down === true,
          delta: [delta[0] ?? 0, delta[1] ?? 0] as [number, number],
          age_ms: isFiniteNumber(e.age_ms) ? e.age_ms : Number.POSITIVE_INFINITY,
        };
      })
    : [];
  return { held, recent };
}

function readTouches(value: unknown): Finger[][] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.map((pad) =>
    Array.isArray(pad)
      ? pad.map((f) => (isObject(f) ? { active: f.active === true, x: isFiniteNumber(f.x) ? f.x : 0, y: isFiniteNumber(f.y) ? f.y : 0 } : { active: false, x: 0, y: 0 }))
      : [],
  );
}

export function readStatus(value: unknown): EngineStatus | null | undefined {
  if (value === null) return null;
  if (!isObject(value)) return undefined;
  if (
    !typed(value, {
      state: "string",
      emitting: "boolean",
      output_preview: "object|null",
      reconnects: "number",
      buttons: "array",
      axes: "array",
      // The server leaves the touches out (null) when only the keyboard and mouse are shown.
      touches: "array|null",
      motion: "object|null",
      device: "object|null",
      message: "string",
    })
  ) {
    return undefined;
  }
  const device = value.device === undefined ? null : readDevice(value.device);
  if (device === undefined) return undefined;
  const preview = isObject(value.output_preview) ? value.output_preview : undefined;
  const motion = isObject(value.motion) ? value.motion : undefined;
  return {
    profile_id: null,
    revision: 0,
    input_serial: 0,
    input_chord: [],
    state: (text(value.state) ?? "idle") as EngineStatus["state"],
    message: text(value.message) ?? null,
    device,
    emitting: value.emitting === true,
    binding_capture: value.binding_capture === true,
    ui_navigation: value.ui_navigation === true,
    reconnects: isFiniteNumber(value.reconnects) ? value.reconnects : 0,
    buttons: booleans(value.buttons) ?? [],
    axes: numbers(value.axes) ?? [],
    touches: readTouches(value.touches),
    motion: motion ? { orientation_quat: Array.isArray(motion.orientation_quat) ? (motion.orientation_quat as number[]) : undefined } : null,
    output_preview: preview ? { mouse: readMouse(preview.mouse), key_mouse: readKeyMouse(preview.key_mouse) } : null,
  };
}

export interface OverlayFrame {
  language?: string;
  size: [number, number];
  content?: string;
  opacity?: number;
  follow_motion?: boolean;
  device: InputDevice | null;
  status: EngineStatus | null;
  status_age_ms: number;
  restart_count: number;
}

const FRAME_FIELDS = {
  language: "string",
  content: "string",
  opacity: "number",
  follow_motion: "boolean",
  // Null until the engine has sent a status.
  status_age_ms: "number|null",
  restart_count: "number",
  device: "object|null",
  status: "object|null",
} as const;

export function readFrame(value: unknown): OverlayFrame | undefined {
  if (!isObject(value) || !typed(value, FRAME_FIELDS)) return undefined;
  const size = value.size;
  if (!Array.isArray(size) || size.length !== 2 || !size.every((v) => isFiniteNumber(v) && v > 0)) return undefined;
  const device = value.device === undefined ? null : readDevice(value.device);
  const status = value.status === undefined ? null : readStatus(value.status);
  if (device === undefined || status === undefined) return undefined;
  return {
    language: text(value.language),
    size: [size[0] as number, size[1] as number],
    content: text(value.content),
    opacity: isFiniteNumber(value.opacity) ? value.opacity : undefined,
    follow_motion: typeof value.follow_motion === "boolean" ? value.follow_motion : undefined,
    device,
    status,
    status_age_ms: isFiniteNumber(value.status_age_ms) ? value.status_age_ms : 0,
    restart_count: isFiniteNumber(value.restart_count) ? value.restart_count : 0,
  };
}

export function readOverlayState(value: unknown): OverlayState | undefined {
  if (!isObject(value) || !typed(value, { settings: "object", language: "string", status: "object|null", status_age_ms: "number", device: "object|null", restart_count: "number" })) {
    return undefined;
  }
  const settings = isObject(value.settings) ? value.settings : {};
  if (!typed(settings, { enabled: "boolean", content: "string", opacity: "number", follow_motion: "boolean" })) return undefined;
  const device = value.device === undefined ? null : readDevice(value.device);
  const status = value.status === undefined ? null : readStatus(value.status);
  if (device === undefined || status === undefined) return undefined;
  return {
    settings: settings as OverlayState["settings"],
    language: text(value.language) ?? "zh-CN",
    status,
    status_age_ms: isFiniteNumber(value.status_age_ms) ? value.status_age_ms : 0,
    device,
    restart_count: isFiniteNumber(value.restart_count) ? value.restart_count : 0,
  };
}
