// The main window's whole application state and the sequencing around it: loading, polling and
// focus refreshes, the draft, save, apply, start and stop, gamepad mode and captures. Views read
// it through `useShell`; every change notifies them once.
import { type Bridge, errorText } from "../bridge/client";
import type {
  ComponentKind,
  ComponentStatusRecord,
  EngineSnapshot,
  EngineStatus,
  ProfileEntry,
  SaveProfileReply,
  Settings,
  Workspace,
} from "../bridge/types";
import { type ActiveCapture, CaptureController, type CaptureRequest } from "../capture/controller";
import { setLanguage } from "../i18n/language";
import type { Action, Profile } from "../bridge/types";
import { effectiveProfile, updateProfile } from "../editor/layers";
import type { SettingRequest } from "../editor/locate";
import { readStored, writeStored } from "../storage";
import { componentPlan } from "./components";
import {
  draftFlags,
  engineActive,
  initialDevicePath,
  automaticDevicePath,
  isCalibrating,
  isMeasuring,
  isWaiting,
  selectedDevice,
  storedEntry,
} from "./derived";
import type { LibraryDialog } from "../library/dialog-kinds";
import { applySaveResult, mergeCalibratedDraft } from "./merge";
import { OperationRunner } from "./runner";

export type Page = "overview" | "games" | "controllerStatus" | "profiles" | "switching" | "settings";
export type GameTab = "actions" | "motion" | "sticks" | "triggers" | "touch";
export type GuideStep = "components" | "input" | "profile" | "mapping";

/** The action open in the action editor: its index in the edited list, or null for a new one. */
export interface EditorAction {
  index: number | null;
  action: Action;
}

export const POLL_MS = 150;
export const NAVIGATION_POLL_MS = 33;
const TOAST_MS = 3500;
const ERROR_TOAST_MS = 8000;

export const TEXT = {
  needsBinding: "请先给待绑定的动作设置手柄输入。",
  chooseController: "请先选择一个手柄接口",
  virtualDevice: "请选择实体手柄作为输入",
  noGyro: "当前接口没有体感，请在「设备与输入」选择支持体感的接口，或关闭配置的体感。",
  measuringSave: "请先结束或取消转角测量，再保存配置",
  measuringApply: "请先结束或取消转角测量，再应用配置",
  measuringPage: "请先结束或取消当前转角测量",
  chooseProfile: "请先选择配置",
  captureCancelled: "录入已取消",
  gamepadOn: "手柄操作已启用，游戏映射输出已暂停",
  calibrateFirst: "请先在「设备与输入」开始观察体感，再静止校准。",
  calibrationSaved: "设备校准已保存",
} as const;

export interface Toast {
  text: string;
  error: boolean;
  serial: number;
}

export type ShellDialog =
  | { kind: "discard"; targetId: string }
  | { kind: "gamepadMenu" }
  | { kind: "profilePicker" }
  | { kind: "library"; view: LibraryDialog };

export interface ShellState {
  workspace?: Workspace;
  snapshot?: EngineSnapshot;
  draft?: ProfileEntry;
  page: Page;
  gameTab: GameTab;
  editingLayer: string;
  devicePath: string;
  busy: boolean;
  toast?: Toast;
  foreground: boolean;
  gamepadUiPreference: boolean;
  applyFailedId?: string;
  loadError?: string;
  componentStatuses?: ComponentStatusRecord;
  componentError?: string;
  pendingRestarts: ReadonlySet<ComponentKind>;
  componentGuideOpen: boolean;
  revealCalibration: boolean;
  dialog?: ShellDialog;
  batchFillOpen: boolean;
  capture?: ActiveCapture;
  guideStep: GuideStep;
  settingRequest?: SettingRequest;
  editorAction?: EditorAction;
  /** Raised whenever the page or game tab changes, so the page area scrolls to the top. */
  pageSerial: number;
  /**
   * A sensor calibration that ended: "settling" while its outcome is being read, or the engine's
   * failure text once it was reported as the calibration's result.
   */
  calibrationOutcome?: "settling" | { reported: string };
}

export interface ShellEnvironment {
  hasFocus(): boolean;
  hidden(): boolean;
  eventTarget: EventTarget;
  /** Whether a modal dialog of any page is open (shortcuts and the support suggestion wait). */
  modalOpen(): boolean;
}

export interface ShellHooks {
  /** The stop was eligible for the support suggestion and left the engine idle. */
  suggestSupport?(): void;
}

const copy = <T>(value: T): T => structuredClone(value);

export class ShellStore {
  private state: ShellState;
  private readonly listeners = new Set<() => void>();
  readonly runner: OperationRunner;
  readonly capture: CaptureController;
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private pollInterval = 0;
  private pollOutstanding = false;
  private refreshSerial = 0;
  private workspaceChanges = 0;
  private inputBaseline = 0;
  private restartCount: number | undefined;
  private revisionKey: string | undefined;
  private autoGamepadDone = false;
  private toastTimer: ReturnType<typeof setTimeout> | undefined;
  private toastSerial = 0;
  private componentLoad: Promise<void> | undefined;
  private disposers: (() => void)[] = [];
  private disposed = false;
  private requestSerial = 0;
  /**
   * The profile a switching rule ran while the draft held edits, with the draft it left behind.
   * The edits kept that draft; once they are undone it follows the running profile, as an
   * unedited draft would have.
   */
  private leftBehind: { draftId: string; running: string } | undefined;

  constructor(
    readonly bridge: Bridge | undefined,
    private readonly env: ShellEnvironment,
    private readonly hooks: ShellHooks = {},
  ) {
    this.state = {
      page: "overview",
      gameTab: "actions",
      editingLayer: "",
      devicePath: "",
      busy: false,
      foreground: env.hasFocus() && !env.hidden(),
      gamepadUiPreference: readStored("pivora-gamepad-ui") !== "off",
      pendingRestarts: new Set(),
      componentGuideOpen: false,
      revealCalibration: false,
      batchFillOpen: false,
      guideStep: "components",
      pageSerial: 0,
    };
    this.runner = new OperationRunner({
      setBusy: (busy) => this.set({ busy }),
      toast: (text, error) => this.toast(text, error),
    });
    const bridge_ = bridge;
    this.capture = new CaptureController({
      get bridge() {
        if (!bridge_) throw new Error("no bridge");
        return bridge_;
      },
      runner: this.runner,
      snapshot: () => this.state.snapshot,
      devicePath: () => this.state.devicePath,
      blocked: () => this.state.busy || this.calibrating || this.measuring,
      beginRefresh: () => void this.refreshSerial++,
      storeSnapshot: (snapshot) => this.takeSnapshot(snapshot),
      observe: () => this.startMapping(false, false),
      toast: (text, error) => this.toast(text, error),
      assign: (request, value) => this.assignCapture(request, value),
      openDevicesPage: () => this.navigate("controllerStatus"),
      draftGyro: () => {
        const draft = this.state.draft;
        return draft ? effectiveProfile(draft.profile, this.state.editingLayer).gyro : undefined;
      },
      changed: () => this.set({ capture: this.capture.active }),
      eventTarget: () => env.eventTarget,
    });
  }

  // ---- state plumbing -------------------------------------------------------------------------

  getState = (): ShellState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(changes: Partial<ShellState>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
    this.afterChange();
  }

  get flags() {
    return draftFlags({
      workspace: this.state.workspace,
      snapshot: this.state.snapshot,
      draft: this.state.draft,
      applyFailedId: this.state.applyFailedId,
    });
  }

  get calibrating(): boolean {
    return isCalibrating(this.state.snapshot?.status);
  }

  get measuring(): boolean {
    return isMeasuring(this.state.snapshot?.status);
  }

  get capturing(): boolean {
    return this.capture.inProgress;
  }

  toast(text: string, error: boolean): void {
    if (this.toastTimer !== undefined) clearTimeout(this.toastTimer);
    const serial = ++this.toastSerial;
    this.toastTimer = setTimeout(() => {
      if (this.state.toast?.serial === serial) this.set({ toast: undefined });
    }, error ? ERROR_TOAST_MS : TOAST_MS);
    this.set({ toast: { text, error, serial } });
  }

  // ---- start-up and refreshes -----------------------------------------------------------------

  async start(): Promise<void> {
    if (!this.bridge) return;
    await this.loadWorkspace();
    const bridge = this.bridge;
    this.loadComponentStatuses().catch(() => undefined);
    bridge
      .listen<SaveProfileReply>("game-calibration-saved", (payload) => this.calibrationSaved(payload))
      .then((unlisten) => {
        if (this.disposed) void unlisten();
        else this.disposers.push(() => void unlisten());
      })
      .catch(() => undefined);
    this.schedulePoll();
  }

  dispose(): void {
    this.disposed = true;
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    if (this.toastTimer !== undefined) clearTimeout(this.toastTimer);
    this.capture.cancel();
    for (const dispose of this.disposers) dispose();
  }

  private setWorkspace(workspace: Workspace, changes: Partial<ShellState> = {}): void {
    this.workspaceChanges++;
    this.set({ workspace, ...changes });
  }

  /** Reloads the workspace; `requestedId` becomes the draft, null leaves no draft. */
  async loadWorkspace(requestedId?: string | null): Promise<void> {
    if (!this.bridge) return;
    try {
      const workspace = await this.bridge.invoke("workspace");
      if (workspace.settings.language) setLanguage(workspace.settings.language);
      const changes: Partial<ShellState> = { loadError: undefined };
      if (requestedId !== undefined || !this.state.draft) {
        const profiles = workspace.profiles;
        const entry =
          profiles.find((e) => e.id === requestedId) ??
          profiles.find((e) => e.id === workspace.settings.selected_profile) ??
          profiles[0];
        changes.draft = entry && requestedId !== null ? copy(entry) : undefined;
      }
      if (this.state.devicePath === "") {
        changes.devicePath = initialDevicePath(workspace.settings, workspace.snapshot);
      }
      this.rememberRevision(workspace.snapshot);
      this.setWorkspace(workspace, changes);
      this.setDraftChecks();
      this.takeSnapshot(workspace.snapshot);
    } catch (error) {
      const text = errorText(error);
      this.set({ loadError: text });
      this.toast(text, true);
    }
  }

  /** Saves the settings with `changes` through the runner and keeps the stored result. */
  saveSettings(changes: Partial<Settings>, options: { success?: string } = {}): Promise<Settings | undefined> {
    const bridge = this.bridge;
    const workspace = this.state.workspace;
    if (!bridge || !workspace) return Promise.resolve(undefined);
    return this.runner.run(async () => {
      const settings = await bridge.invoke("save_settings", { settings: { ...workspace.settings, ...changes } });
      const latest = this.state.workspace;
      if (latest) this.setWorkspace({ ...latest, settings });
      return settings;
    }, options);
  }

  private rememberRevision(snapshot: EngineSnapshot): void {
    const { revision, profile_id } = snapshot.status;
    this.revisionKey = `${revision}\u0000${profile_id ?? ""}`;
  }

  private schedulePoll(): void {
    if (!this.bridge || this.disposed) return;
    const interval = this.state.snapshot?.status.ui_navigation === true ? NAVIGATION_POLL_MS : POLL_MS;
    if (this.pollTimer !== undefined && interval === this.pollInterval) return;
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    this.pollInterval = interval;
    this.pollTimer = setInterval(() => void this.pollTick(), interval);
  }

  get currentPollInterval(): number {
    return this.pollInterval;
  }

  private async pollTick(): Promise<void> {
    if (!this.bridge || this.pollOutstanding) return;
    this.pollOutstanding = true;
    const serial = this.refreshSerial;
    try {
      const snapshot = await this.bridge.invoke("snapshot");
      if (serial !== this.refreshSerial || this.disposed) return;
      this.takeSnapshot(snapshot);
      if (this.state.devicePath === "") {
        const path = automaticDevicePath(snapshot.devices);
        if (path !== "") this.set({ devicePath: path });
      }
    } catch {
      // A failed poll keeps the previous snapshot.
    } finally {
      this.pollOutstanding = false;
    }
  }

  /** Window focus, blur and visibility changes. */
  async focusChanged(kind: "focus" | "blur" | "visibility"): Promise<void> {
    const serial = ++this.refreshSerial;
    this.set({ foreground: false });
    if (kind === "blur" || !this.env.hasFocus() || this.env.hidden()) {
      this.capture.cancel();
      return;
    }
    if (!this.bridge) return;
    try {
      const snapshot = await this.bridge.invoke("snapshot");
      if (serial !== this.refreshSerial || !this.env.hasFocus() || this.env.hidden()) return;
      this.inputBaseline = snapshot.status.input_serial;
      this.takeSnapshot(snapshot);
      this.set({ foreground: true });
    } catch {
      // The previous snapshot stays.
    }
  }

  /** Stores a snapshot and runs everything that follows the engine. */
  takeSnapshot(snapshot: EngineSnapshot): void {
    const status = snapshot.status;
    if (this.restartCount !== snapshot.restart_count) {
      this.restartCount = snapshot.restart_count;
      this.inputBaseline = status.input_serial;
    }
    const wasCalibrating = this.calibrating;
    const outcome = this.state.calibrationOutcome;
    // A reported failure text stands in for the note only while the engine still carries it.
    const stale = typeof outcome === "object" && outcome.reported !== status.reload_error;
    this.set(stale ? { snapshot, calibrationOutcome: undefined } : { snapshot });
    if (!wasCalibrating && isCalibrating(status)) this.calibrationStarted(status);
    else if (wasCalibrating && !isCalibrating(status)) void this.calibrationEnded(status);
    this.capture.onSnapshot(snapshot);
    if (status.input_serial > this.inputBaseline) {
      this.inputBaseline = status.input_serial;
      this.backToInterfaceChord(snapshot);
    }
    this.revisionReload(snapshot);
    this.schedulePoll();
  }

  private backToInterfaceChord(snapshot: EngineSnapshot): void {
    const s = this.state;
    const status = snapshot.status;
    if (!s.foreground || s.busy || s.batchFillOpen || this.calibrating || this.measuring) return;
    if (!status.input_chord.includes("back") || !status.input_chord.includes("start")) return;
    if (this.capture.inProgress && status.ui_navigation === true) {
      this.capture.cancel();
      this.toast(TEXT.captureCancelled, false);
    } else if (!this.capture.inProgress && !status.binding_capture && status.ui_navigation !== true) {
      void this.gamepadModeOn();
    }
  }

  private revisionReload(snapshot: EngineSnapshot): void {
    const { revision, profile_id } = snapshot.status;
    const key = `${revision}\u0000${profile_id ?? ""}`;
    if (key === this.revisionKey) return;
    const before = this.revisionKey?.split("\u0000")[1];
    this.revisionKey = key;
    if (!revision || !profile_id || !this.bridge) return;
    // The engine runs another profile than before: a switching rule or shortcut chose it. An
    // unedited draft follows it, so that the page does not offer to apply the old one back.
    const switched = before !== undefined && before !== "" && before !== profile_id && engineActive(snapshot.status);
    const changes = this.workspaceChanges;
    this.bridge.invoke("workspace").then(
      (workspace) => {
        if (changes !== this.workspaceChanges || this.disposed) return;
        const s = this.state;
        const keepDraft = this.flags.dirty || s.batchFillOpen;
        const followed = switched && s.draft?.id !== profile_id ? workspace.profiles.find((e) => e.id === profile_id) : undefined;
        if (switched && s.draft) {
          this.leftBehind = keepDraft && followed ? { draftId: s.draft.id, running: profile_id } : undefined;
        }
        const stored = followed ?? (s.draft && workspace.profiles.find((e) => e.id === s.draft?.id));
        if (keepDraft || !stored) this.set({ workspace });
        else if (followed) {
          this.set({ workspace });
          this.setDraft(copy(followed));
        } else this.set({ workspace, draft: copy(stored) });
      },
      (error: unknown) => this.toast(errorText(error), true),
    );
  }

  private afterChange(): void {
    const s = this.state;
    const status = s.snapshot?.status;
    if (
      !this.autoGamepadDone &&
      s.gamepadUiPreference &&
      s.foreground &&
      s.devicePath !== "" &&
      s.snapshot?.engine_ready === true &&
      !s.busy &&
      status !== undefined &&
      "ui_navigation" in status &&
      status.state === "idle"
    ) {
      this.autoGamepadDone = true;
      void this.gamepadModeOn();
    }
  }

  // ---- components ---------------------------------------------------------------------------

  loadComponentStatuses(): Promise<void> {
    if (!this.bridge) return Promise.resolve();
    if (this.componentLoad) return this.componentLoad;
    const bridge = this.bridge;
    this.componentLoad = bridge
      .invoke("component_status")
      .then(
        (componentStatuses) => this.set({ componentStatuses, componentError: undefined }),
        (error: unknown) => this.set({ componentStatuses: undefined, componentError: errorText(error) }),
      )
      .finally(() => {
        this.componentLoad = undefined;
      });
    return this.componentLoad;
  }

  plan() {
    const s = this.state;
    return componentPlan(s.workspace?.settings, s.draft?.profile.virtual_gamepad, s.componentStatuses, s.pendingRestarts);
  }

  // ---- the draft --------------------------------------------------------------------------------

  /** Replaces the draft, resetting what belonged to another profile. */
  setDraft(draft: ProfileEntry | undefined): void {
    const changes: Partial<ShellState> = { draft };
    if (draft?.id !== this.state.draft?.id) {
      changes.editingLayer = "";
      changes.settingRequest = undefined;
    }
    this.set(changes);
    this.setDraftChecks();
  }

  private setDraftChecks(): void {
    const { draft, editingLayer } = this.state;
    if (editingLayer !== "" && !(draft?.profile.layers ?? []).some((layer) => layer.id === editingLayer)) {
      this.set({ editingLayer: "" });
    }
  }

  chooseProfile(id: string): void {
    const s = this.state;
    if (id === s.draft?.id || this.measuring) return;
    this.capture.cancel();
    if (this.flags.dirty) {
      this.set({ dialog: { kind: "discard", targetId: id } });
      return;
    }
    this.switchTo(id);
  }

  confirmDiscardAndSwitch(): void {
    const dialog = this.state.dialog;
    this.set({ dialog: undefined });
    if (dialog?.kind === "discard") this.switchTo(dialog.targetId);
  }

  closeDialog(): void {
    this.set({ dialog: undefined });
  }

  openDialog(dialog: ShellDialog): void {
    this.set({ dialog });
  }

  private switchTo(id: string): void {
    const entry = this.state.workspace?.profiles.find((e) => e.id === id);
    if (entry) this.setDraft(copy(entry));
  }

  discard(): void {
    const s = this.state;
    const status = s.snapshot?.status;
    const left = this.leftBehind;
    this.leftBehind = undefined;
    const running =
      left && left.draftId === s.draft?.id && engineActive(status) && status?.profile_id === left.running
        ? s.workspace?.profiles.find((e) => e.id === left.running)
        : undefined;
    const stored = running ?? storedEntry(s.workspace, s.draft);
    this.capture.cancel();
    if (stored) this.setDraft(copy(stored));
  }

  private async saveDraft(): Promise<SaveProfileReply> {
    const bridge = this.requireBridge();
    const sent = this.state.draft;
    if (this.measuring) throw new Error(TEXT.measuringSave);
    if (!sent) throw new Error(TEXT.chooseProfile);
    if (this.flags.needsBinding) throw new Error(TEXT.needsBinding);
    const reply = await bridge.invoke("save_profile", { entry: sent });
    // Saved edits are the user's choice of this profile: nothing is left to undo.
    if (this.leftBehind?.draftId === sent.id) this.leftBehind = undefined;
    this.saveResult(reply);
    if (this.state.draft === sent) this.set({ draft: copy(reply.entry) });
    return reply;
  }

  private saveResult(reply: SaveProfileReply): void {
    const workspace = this.state.workspace;
    if (!workspace) return;
    const step = applySaveResult(workspace, this.state.applyFailedId, reply);
    this.setWorkspace(step.workspace, { applyFailedId: step.applyFailedId });
    this.toast(step.toast.text, step.toast.error);
  }

  private calibrationSaved(reply: SaveProfileReply): void {
    const s = this.state;
    const draft = mergeCalibratedDraft(s.draft, storedEntry(s.workspace, s.draft), reply.entry);
    if (draft !== s.draft) this.set({ draft });
    this.saveResult(reply);
  }

  private requireBridge(): Bridge {
    if (!this.bridge) throw new Error("no bridge");
    return this.bridge;
  }

  save(): Promise<unknown> {
    return this.runner.run(() => this.saveDraft());
  }

  apply(): Promise<unknown> {
    return this.runner.run(async () => {
      if (this.measuring) throw new Error(TEXT.measuringApply);
      const draft = this.state.draft;
      if (!draft || !this.flags.canApply) return;
      let alreadyApplied = false;
      if (this.flags.dirty) {
        const reply = await this.saveDraft();
        if (reply.warning) return;
        alreadyApplied = reply.applied;
      }
      await this.requireBridge().invoke("activate_profile", { id: draft.id, alreadyApplied });
      this.set({ applyFailedId: undefined });
      await this.loadWorkspace();
      this.toast(engineActive(this.state.snapshot?.status) ? "已应用当前配置" : "已设为下次启用输出的配置", false);
    });
  }

  // ---- mapping ----------------------------------------------------------------------------------

  /** Starts output (emit) or observing; false when it stopped before sending the start. */
  async startMapping(emit: boolean, remember = true): Promise<boolean> {
    const bridge = this.requireBridge();
    if (emit) {
      if (!this.state.componentStatuses || !this.plan().ready) await this.loadComponentStatuses();
      if (this.plan().blocking.length > 0) {
        this.set({ componentGuideOpen: true });
        return false;
      }
      if (this.flags.needsBinding) throw new Error(TEXT.needsBinding);
    }
    const s = this.state;
    if (s.devicePath === "") {
      this.navigate("controllerStatus");
      this.toast(TEXT.chooseController, true);
      return false;
    }
    const device = selectedDevice(s.snapshot, s.devicePath);
    if (device?.origin === "virtual") throw new Error(TEXT.virtualDevice);
    const draft = s.draft;
    if (!draft) throw new Error(TEXT.chooseProfile);
    const checked = emit ? draft : (storedEntry(s.workspace, draft) ?? draft);
    if (checked.profile.gyro?.enabled && device && !device.gyro) throw new Error(TEXT.noGyro);
    if (emit && this.flags.dirty) await this.saveDraft();
    const settings = await bridge.invoke("start_mapping", {
      id: draft.id,
      devicePath: s.devicePath,
      emit,
      remember,
    });
    if (settings && this.state.workspace) this.setWorkspace({ ...this.state.workspace, settings });
    this.takeSnapshot(await bridge.invoke("snapshot"));
    return true;
  }

  /** The toolbar's mapping button: stops while output is on or waiting, else starts. */
  toggleMapping(): Promise<unknown> {
    const status = this.state.snapshot?.status;
    if (status?.emitting || isWaiting(status)) return this.stop();
    return this.runner.run(() => this.startMapping(true));
  }

  observe(): Promise<unknown> {
    return this.runner.run(() => this.startMapping(false));
  }

  stop(): Promise<unknown> {
    const s = this.state;
    const eligible =
      s.page !== "settings" && !this.flags.dirty && !this.measuring && !this.capturing && !s.dialog && !this.env.modalOpen();
    return this.runner.run(async () => {
      const bridge = this.requireBridge();
      await bridge.invoke("engine_action", { action: "stop" });
      const snapshot = await bridge.invoke("snapshot");
      this.takeSnapshot(snapshot);
      const status = snapshot.status;
      if (snapshot.engine_ready && !snapshot.policy_error && status.state === "idle" && !status.emitting && eligible) {
        this.hooks.suggestSupport?.();
      }
    });
  }

  // ---- the outcome of a sensor calibration ------------------------------------------------------

  private calibrationRun?: { path: string; stored: string };

  private storedCalibration(path: string): string {
    return JSON.stringify(this.state.workspace?.settings.motion_calibrations?.[path] ?? null);
  }

  private calibrationStarted(status: EngineStatus): void {
    const path = status.device?.path ?? this.state.devicePath;
    this.calibrationRun = { path, stored: this.storedCalibration(path) };
  }

  /**
   * The engine ends a calibration either by storing the new calibration in the settings (before
   * it reports the state that follows) or by putting its failure into `reload_error`. Either is
   * told once, as the result of the operation, on whatever page the user is; the failure then
   * does not stay on as the note of a failed reload.
   */
  private async calibrationEnded(status: EngineStatus): Promise<void> {
    const run = this.calibrationRun;
    this.calibrationRun = undefined;
    if (!run || !this.bridge) return;
    this.set({ calibrationOutcome: "settling" });
    await this.loadWorkspace();
    const failure = this.state.snapshot?.status.reload_error ?? status.reload_error;
    if (this.storedCalibration(run.path) !== run.stored) {
      this.set({ calibrationOutcome: undefined });
      this.toast(TEXT.calibrationSaved, false);
    } else if (failure) {
      this.set({ calibrationOutcome: { reported: failure } });
      this.toast(failure, true);
    } else {
      this.set({ calibrationOutcome: undefined });
    }
  }

  /** The note of a failed profile reload, unless the text is a calibration's result already told. */
  get reloadError(): string | undefined {
    const outcome = this.state.calibrationOutcome;
    const text = this.state.snapshot?.status.reload_error ?? undefined;
    if (!text || outcome === "settling" || (typeof outcome === "object" && outcome.reported === text)) return undefined;
    return text;
  }

  calibrationReady(): boolean {
    const s = this.state;
    const status = s.snapshot?.status;
    return (
      status?.device?.gyro === true &&
      status.device.path === s.devicePath &&
      (status.state === "running" || status.state === "observing") &&
      !this.capturing &&
      !this.measuring
    );
  }

  calibrate(): Promise<unknown> | undefined {
    const s = this.state;
    if (!this.bridge || s.busy || this.calibrating || this.capturing || this.measuring || s.batchFillOpen) return;
    if (!this.calibrationReady()) {
      this.navigate("controllerStatus");
      this.toast(TEXT.calibrateFirst, false);
      return;
    }
    const bridge = this.bridge;
    return this.runner.run(async () => {
      await bridge.invoke("engine_action", { action: "calibrate" });
      this.takeSnapshot(await bridge.invoke("snapshot"));
    });
  }

  // ---- gamepad mode -----------------------------------------------------------------------------

  async gamepadModeOn(): Promise<void> {
    const s = this.state;
    if (!this.bridge || s.busy || this.calibrating) return;
    if (s.devicePath === "") {
      this.navigate("controllerStatus");
      this.toast(TEXT.chooseController, true);
      return;
    }
    writeStored("pivora-gamepad-ui", "on");
    this.set({ gamepadUiPreference: true });
    const bridge = this.bridge;
    await this.runner.run(
      async () => {
        await bridge.invoke("set_ui_navigation", { active: true, devicePath: s.devicePath });
        this.takeSnapshot(await bridge.invoke("snapshot"));
      },
      { success: TEXT.gamepadOn },
    );
  }

  async gamepadModeOff(): Promise<void> {
    if (!this.bridge) return;
    writeStored("pivora-gamepad-ui", "off");
    this.set({ gamepadUiPreference: false, dialog: undefined });
    const bridge = this.bridge;
    const devicePath = this.state.devicePath;
    await this.runner.run(async () => {
      await bridge.invoke("set_ui_navigation", { active: false, devicePath });
      this.takeSnapshot(await bridge.invoke("snapshot"));
    });
  }

  selectDevice(devicePath: string): Promise<unknown> | undefined {
    this.set({ devicePath });
    if (this.state.snapshot?.status.ui_navigation !== true || !this.bridge) return;
    const bridge = this.bridge;
    return this.runner.run(async () => {
      await bridge.invoke("set_ui_navigation", { active: true, devicePath });
      this.takeSnapshot(await bridge.invoke("snapshot"));
    });
  }

  // ---- pages and captures -------------------------------------------------------------------------

  navigate(page: Page, tab: GameTab = "actions", revealCalibration = false): void {
    if (this.measuring && page !== "games") {
      this.toast(TEXT.measuringPage, true);
      return;
    }
    this.capture.cancel();
    const s = this.state;
    const changes: Partial<ShellState> = { page, revealCalibration, settingRequest: undefined };
    if (page === "games" && !this.measuring) changes.gameTab = tab;
    if (page !== s.page || (changes.gameTab ?? s.gameTab) !== s.gameTab) changes.pageSerial = s.pageSerial + 1;
    this.set(changes);
  }

  startCapture(request: CaptureRequest): Promise<void> {
    return this.capture.start(request);
  }

  private assignCapture(request: CaptureRequest, value: string): void {
    if (request.onRecord) {
      request.onRecord(value);
      return;
    }
    if (request.gyroField !== undefined) {
      const field = request.gyroField;
      this.update((profile) => void (profile.gyro = { ...(profile.gyro ?? {}), [field]: value }));
      return;
    }
    const write = (action: Action) => {
      if (request.kind === "key") {
        action.output = value;
        if (!value.split("+").some((part) => part.trim().startsWith("wheel:"))) action.repeat_ms = null;
      } else {
        action.input = value;
      }
    };
    if (request.index === null) {
      const open = this.state.editorAction;
      if (!open) return;
      const action = { ...open.action };
      write(action);
      this.set({ editorAction: { ...open, action } });
      return;
    }
    const index = request.index;
    this.update((profile) => {
      const action = profile.actions[index];
      if (action) write(action);
    });
  }

  // ---- the editor -----------------------------------------------------------------------------------

  /** The one way an edit reaches the draft: on the base, or through the edited layer's overrides. */
  update(edit: (profile: Profile) => void): void {
    const draft = this.state.draft;
    if (!draft || this.measuring) return;
    this.set({ draft: { ...draft, profile: updateProfile(draft.profile, this.state.editingLayer, edit) } });
  }

  /** Edits of what only the base profile holds: its name, output device and layer list. */
  updateBase(edit: (profile: Profile) => Profile | void): void {
    const draft = this.state.draft;
    if (!draft || this.measuring) return;
    const profile = structuredClone(draft.profile);
    this.set({ draft: { ...draft, profile: edit(profile) ?? profile } });
    this.setDraftChecks();
  }

  setEditingLayer(editingLayer: string): void {
    if (editingLayer === this.state.editingLayer) return;
    this.capture.cancel();
    this.set({ editingLayer });
  }

  setGuideStep(guideStep: GuideStep): void {
    this.set({ guideStep });
  }

  /** A component whose install or removal asked for a reboot counts as waiting for it this run. */
  markRestartPending(kind: ComponentKind): void {
    this.set({ pendingRestarts: new Set([...this.state.pendingRestarts, kind]) });
  }

  setBatchFillOpen(batchFillOpen: boolean): void {
    this.set({ batchFillOpen });
  }

  /** Settings returned by a command replace the workspace's copy. */
  replaceSettings(settings: Settings): void {
    const workspace = this.state.workspace;
    if (workspace) this.setWorkspace({ ...workspace, settings });
  }

  openComponentGuide(open: boolean): void {
    this.set({ componentGuideOpen: open });
  }

  requestSetting(request: Omit<SettingRequest, "serial">): void {
    this.set({ settingRequest: { ...request, serial: ++this.requestSerial } });
  }

  clearSettingRequest(): void {
    if (this.state.settingRequest) this.set({ settingRequest: undefined });
  }

  openEditorAction(editorAction: EditorAction | undefined): void {
    if (!editorAction) this.capture.cancel();
    this.set({ editorAction });
  }

  // ---- keyboard shortcuts -------------------------------------------------------------------------

  /** Ctrl/Meta+S and Ctrl/Meta+Enter; true when the key was taken. */
  handleShortcut(event: {
    key: string;
    ctrlKey: boolean;
    metaKey: boolean;
    altKey: boolean;
    repeat: boolean;
    defaultPrevented: boolean;
  }): boolean {
    if (this.capturing || event.defaultPrevented || event.repeat || event.altKey) return false;
    if (!event.ctrlKey && !event.metaKey) return false;
    if (this.state.dialog || this.env.modalOpen()) return false;
    const key = event.key.toLowerCase();
    if (key === "s") {
      if (this.flags.dirty && !this.state.busy && !this.calibrating && !this.capturing) void this.save();
      return true;
    }
    if (key === "enter") {
      if (this.flags.canApply) void this.apply();
      return true;
    }
    return false;
  }
}
