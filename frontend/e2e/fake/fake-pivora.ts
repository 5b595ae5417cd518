// A fake of the page global the desktop program defines: canned workspace and snapshots, status
// sequences played one per snapshot call, injectable errors and reply delays, events, and a log
// of every call. The same module runs under the unit tests and, bundled, inside the browser.
import type { PivoraEvent, PivoraGlobal } from "../../src/bridge/global";
import type {
  EngineSnapshot,
  EngineStatus,
  ProfileEntry,
  Settings,
  Workspace,
} from "../../src/bridge/types";
import { orderedJson } from "../../src/bridge/json";
import { desktopCommand, NOT_HANDLED } from "./desktop-commands";
import { snapshot as cannedSnapshot, workspace as cannedWorkspace } from "./fixtures";
import { previewReply } from "./previews";

export type FakeWindow = "main" | "controller-overlay" | "binding-window";

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  /** "command" for the program's commands, "shell" for the shell operations. */
  kind: "command" | "shell";
  settled?: "resolved" | "rejected";
}

type Handler = (args: Record<string, unknown>) => unknown;

const GRANTS: Record<FakeWindow, ReadonlySet<string>> = {
  main: new Set(["event.listen", "event.unlisten", "window.theme", "window.set_theme", "dialog.open", "dialog.save"]),
  "controller-overlay": new Set(["event.listen", "event.unlisten"]),
  "binding-window": new Set(),
};

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

// The members of a profile in the order its record declares them, as a save's reply writes them.
const PROFILE_MEMBERS = [
  "schema_version", "name", "virtual_gamepad", "gamepad_bindings", "stick_deadzone", "input", "feedback",
  "touchpad", "stick_mouse", "gyro", "actions", "trigger_stages", "stick_zones", "stick_rebound_ms",
  "layers", "layer_reset_input",
];
function declaredOrder(entry: ProfileEntry): ProfileEntry {
  const profile = entry.profile as unknown as Record<string, unknown>;
  const keys = [...PROFILE_MEMBERS.filter((key) => key in profile), ...Object.keys(profile).filter((key) => !PROFILE_MEMBERS.includes(key))];
  return { id: entry.id, profile: Object.fromEntries(keys.map((key) => [key, profile[key]])) as unknown as ProfileEntry["profile"] };
}

export class FakePivora {
  workspace: Workspace;
  snapshot: EngineSnapshot;
  readonly calls: FakeCall[] = [];
  /** Statuses handed out one per `snapshot` call, before the current one. */
  readonly statusScript: Partial<EngineStatus>[] = [];
  private readonly errors = new Map<string, string[]>();
  private readonly delays = new Map<string, number>();
  private readonly holds = new Map<string, (() => void)[]>();
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(e: PivoraEvent) => void>>();
  dialogResults: (string | string[] | null)[] = [];
  theme: "light" | "dark" = "dark";
  clipboard = "";
  /** What `preview_jsm` answers when set, such as the converter's own report of a known input. */
  jsmReport: unknown = null;
  private channels = 0;
  private emittedBeforeCapture = false;
  private releasing = false;
  private readonly channelHandlers = new Map<number, (message: unknown) => void>();
  /** The component record `component_status` answers; all running by default. */
  componentRecord: Record<string, unknown> = {
    hidmaestro: { status: "running" },
    hidhide: { status: "running" },
    vigem: { status: "running" },
    usbip: { status: "running" },
  };

  constructor(
    readonly window: FakeWindow = "main",
    init: { workspace?: Workspace; snapshot?: EngineSnapshot } = {},
  ) {
    this.workspace = clone(init.workspace ?? cannedWorkspace());
    this.snapshot = clone(init.snapshot ?? this.workspace.snapshot ?? cannedSnapshot());
  }

  /** The next call of `command` rejects with `text` (once per call to this method). */
  failNext(command: string, text: string): this {
    const queue = this.errors.get(command) ?? [];
    queue.push(text);
    this.errors.set(command, queue);
    return this;
  }

  /** Replies of `command` settle after `ms` milliseconds of timer time. */
  delay(command: string, ms: number): this {
    this.delays.set(command, ms);
    return this;
  }

  /** Replies of `command` wait until `release(command)`, whatever the machine's speed. */
  hold(command: string): this {
    if (!this.holds.has(command)) this.holds.set(command, []);
    return this;
  }

  /** Lets every held reply of `command` settle, and later ones settle at once. */
  release(command: string): this {
    const waiting = this.holds.get(command) ?? [];
    this.holds.delete(command);
    for (const go of waiting) go();
    return this;
  }

  /** Replaces the built-in behaviour of one command. */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  setStatus(changes: Partial<EngineStatus>): void {
    this.snapshot.status = { ...this.snapshot.status, ...changes };
  }

  /** A binding capture as the engine runs one: mapped output pauses while it lasts; its end waits
   *  for the controller to be neutral (the fake's always is, by the next poll), and then a mapping
   *  whose outputs stand (its output backend stays reported) emits again. */
  bindingCapture(active: boolean): void {
    const status = this.snapshot.status;
    if (active) {
      // A test's own running status may name no output backend: what emitted before emits after.
      if (!status.binding_capture) this.emittedBeforeCapture = status.emitting;
      this.releasing = false;
      this.setStatus({ binding_capture: true, emitting: false, state: "capturing", message: "正在录入映射；游戏输出和自动切换已暂停，手柄保持连接" });
    } else if (status.binding_capture && status.state === "capturing") {
      this.releasing = true;
      this.setStatus({ state: "capture_release", message: "录入已结束；松开手柄按键并让摇杆回中后恢复映射" });
    }
  }

  /** The engine's next pass after a capture ended, with the controller neutral. */
  private released(): void {
    if (!this.releasing) return;
    this.releasing = false;
    const status = this.snapshot.status;
    const output = status.output_backend != null || this.emittedBeforeCapture;
    this.setStatus({
      binding_capture: false,
      emitting: output,
      state: output ? "running" : status.device ? "observing" : "idle",
      message: output ? "映射运行中 · F12 随时停止" : status.device ? "正在观察输入，不发送键鼠或手柄信号" : "录入已结束",
    });
  }

  /**
   * A switching rule's switch, as the desktop's policy loop makes it: the engine runs the stored
   * profile `id` under a new revision; the settings' selection stays as the user left it.
   */
  ruleSwitch(id: string): void {
    const entry = this.workspace.profiles.find((e) => e.id === id);
    this.setStatus({ profile_id: id, profile_name: entry?.profile.name ?? null, revision: this.snapshot.status.revision + 1 });
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload: clone(payload) });
  }

  commands(name?: string): FakeCall[] {
    return this.calls.filter((c) => c.kind === "command" && (name === undefined || c.command === name));
  }

  /** Delivers a message to the channel with that id, as a command's progress would. */
  sendChannel(id: number, message: unknown): void {
    this.channelHandlers.get(id)?.(clone(message));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  private settle<T>(name: string, call: FakeCall, run: () => T): Promise<Awaited<T>> {
    const ms = this.delays.get(name) ?? 0;
    const work = () =>
      new Promise<Awaited<T>>((resolve, reject) => {
        const error = this.errors.get(name)?.shift();
        if (error !== undefined) {
          call.settled = "rejected";
          reject(error);
          return;
        }
        try {
          const result = run();
          Promise.resolve(result).then(
            (value) => {
              call.settled = "resolved";
              resolve(value as Awaited<T>);
            },
            (failure: unknown) => {
              call.settled = "rejected";
              reject(typeof failure === "string" ? failure : String(failure));
            },
          );
        } catch (failure) {
          call.settled = "rejected";
          reject(typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure));
        }
      });
    const held = this.holds.get(name);
    if (held !== undefined) return new Promise<void>((go) => held.push(go)).then(work);
    if (ms <= 0) return Promise.resolve().then(work);
    return new Promise((resolve, reject) => setTimeout(() => work().then(resolve, reject), ms));
  }

  private shell<T>(op: string, args: Record<string, unknown>, run: () => T): Promise<Awaited<T>> {
    const call: FakeCall = { command: op, args, kind: "shell" };
    this.calls.push(call);
    if (!GRANTS[this.window].has(op)) {
      call.settled = "rejected";
      return Promise.reject(`shell operation ${op} is not allowed in this window`);
    }
    return this.settle(op, call, run);
  }

  private builtIn(command: string, args: Record<string, unknown>): unknown {
    const status = this.snapshot.status;
    switch (command) {
      case "workspace":
        // The program builds the workspace as a value tree, every object's members ordered by
        // name; a save's reply keeps the record's own order.
        return JSON.parse(orderedJson({ ...this.workspace, snapshot: this.snapshot })) as Workspace;
      case "snapshot": {
        this.released();
        const next = this.statusScript.shift();
        if (next) this.setStatus(next);
        return clone(this.snapshot);
      }
      case "save_profile": {
        const entry = clone(args.entry as ProfileEntry);
        const index = this.workspace.profiles.findIndex((e) => e.id === entry.id);
        if (index >= 0) this.workspace.profiles[index] = entry;
        else this.workspace.profiles.push(entry);
        const applied = status.emitting && status.profile_id === entry.id;
        return { entry: declaredOrder(entry), applied, warning: null };
      }
      case "activate_profile":
        this.workspace.settings.selected_profile = args.id as string;
        return null;
      case "start_mapping": {
        const emit = args.emit === true;
        const device = this.snapshot.devices.find((d) => d.path === args.devicePath) ?? null;
        this.setStatus({
          state: emit ? "running" : "observing",
          message: emit ? "映射运行中 · F12 随时停止" : "正在观察输入，不发送键鼠或手柄信号",
          emitting: emit,
          output_backend: emit ? (this.workspace.settings.output_backend ?? "hid_maestro") : null,
          device,
          profile_id: args.id as string,
          revision: status.revision + 1,
        });
        if (args.remember === true) {
          this.workspace.settings = { ...this.workspace.settings, selected_profile: args.id as string, device_path: args.devicePath as string };
          return clone(this.workspace.settings);
        }
        return null;
      }
      case "engine_action":
        if (args.action === "stop") this.setStatus({ state: "idle", emitting: false, output_backend: null });
        if (args.action === "calibrate") this.setStatus({ state: "calibrating" });
        return null;
      case "set_ui_navigation": {
        const device = this.snapshot.devices.find((d) => d.path === args.devicePath) ?? status.device;
        this.setStatus({ ui_navigation: args.active === true, device, state: args.active ? "navigating" : "idle" });
        return null;
      }
      case "set_binding_capture":
        this.bindingCapture(args.active === true);
        return null;
      case "set_shortcut_capture":
        return null;
      case "save_settings":
        this.workspace.settings = clone(args.settings as Settings);
        return clone(this.workspace.settings);
      case "component_status":
        return clone(this.componentRecord);
      case "controller_overlay_displays":
        return [
          { name: "\\\\.\\DISPLAY1", width: 2560, height: 1440 },
          { name: "\\\\.\\DISPLAY2", width: 1920, height: 1080 },
        ];
      case "obs_source_info": {
        const overlay = this.workspace.settings.controller_overlay;
        const width = overlay?.width ?? 320;
        if (args.copy === true) this.clipboard = "http://127.0.0.1:39741/obs";
        return { url: "http://127.0.0.1:39741/obs", size: [width, Math.round(width * (overlay?.content === "both" ? 1.1 : 0.62))] };
      }
      case "save_sensor_calibration": {
        const calibrations = { ...(this.workspace.settings.motion_calibrations ?? {}) };
        calibrations[args.devicePath as string] = clone(args.calibration as never);
        this.workspace.settings = { ...this.workspace.settings, motion_calibrations: calibrations };
        return null;
      }
      case "controller_overlay_state":
        return {
          settings: clone(this.workspace.settings.controller_overlay ?? { enabled: false }),
          language: this.workspace.settings.language ?? "zh-CN",
          status: status.device ? clone(status) : null,
          status_age_ms: 0,
          device: clone(status.device ?? this.snapshot.devices[0] ?? null),
          restart_count: this.snapshot.restart_count,
        };
      case "controller_overlay_ready":
      case "open_location":
      case "open_calibration_window":
      case "motion_action":
        return null;
      default: {
        const preview = previewReply(command, args);
        if (preview !== undefined) return preview;
        const result = desktopCommand(this, command, args);
        if (result !== NOT_HANDLED) return result;
        throw `command ${command} not found`;
      }
    }
  }

  /** The frozen global, as the window's start script defines it. */
  global(): PivoraGlobal {
    const invoke = (command: string, args: Record<string, unknown> = {}) => {
      const call: FakeCall = { command, args: clone(args), kind: "command" };
      this.calls.push(call);
      const handler = this.handlers.get(command);
      return this.settle(command, call, () => (handler ? handler(args) : this.builtIn(command, args)));
    };
    const listen = (event: string, handler: (e: PivoraEvent) => void) =>
      this.shell("event.listen", { event }, () => {
        const set = this.listeners.get(event) ?? new Set();
        set.add(handler);
        this.listeners.set(event, set);
        let done = false;
        return async () => {
          if (done) return;
          done = true;
          await this.shell("event.unlisten", { event }, () => set.delete(handler));
        };
      });
    return Object.freeze({
      version: 1 as const,
      invoke,
      listen,
      channel: (onmessage: (message: unknown) => void) => {
        const id = ++this.channels;
        this.channelHandlers.set(id, onmessage);
        return { id, close: () => void this.channelHandlers.delete(id) };
      },
      theme: Object.freeze({
        get: () => this.shell("window.theme", {}, () => this.theme),
        set: (theme: "light" | "dark" | null) =>
          this.shell("window.set_theme", { theme }, () => {
            this.theme = theme ?? "dark";
          }),
      }),
      dialog: Object.freeze({
        open: (options = {}) => this.shell("dialog.open", { ...options }, () => this.dialogResults.shift() ?? null),
        save: (options = {}) =>
          this.shell("dialog.save", { ...options }, () => {
            const next = this.dialogResults.shift();
            return typeof next === "string" ? next : null;
          }),
      }),
    });
  }
}
