// The main window's batch fill: the open fill, the binding window while it is open (polled every
// 300 ms, never twice at once), and the progress a "return" leaves for reopening.
import { errorText } from "../bridge/client";
import { selectedDevice } from "../shell/derived";
import { Observable, perStore, useObservable } from "../shell/per-store";
import type { ShellStore } from "../shell/store";
import { applyFill, type FillScope, makeScope, newProgress, type Progress } from "./fill";

export const POLL_MS = 300;

export interface FillSessionState {
  fill?: { scope: FillScope; progress: Progress; split: boolean };
  floating?: { id: string; scope: FillScope };
}

export class FillSession extends Observable<FillSessionState> {
  private kept: { scope: FillScope; progress: Progress } | undefined;
  private timer: ReturnType<typeof setInterval> | undefined;
  private polling = false;
  private readonly focus = () => void this.poll();

  constructor(private readonly store: ShellStore) {
    super({});
  }

  private set(state: FillSessionState): void {
    this.store.setBatchFillOpen(state.fill !== undefined || state.floating !== undefined);
    this.publish(state);
  }

  open(floating: boolean): void {
    const store = this.store;
    const s = store.getState();
    const draft = s.draft;
    if (!draft || s.busy || store.calibrating || store.capturing || store.measuring || this.state.fill || this.state.floating) return;
    const scope = makeScope(draft.id, draft.profile, s.editingLayer);
    if (scope.actions.length === 0 && !floating) return;
    const kept = this.kept && JSON.stringify(this.kept.scope) === JSON.stringify(scope) ? this.kept.progress : undefined;
    const progress = kept ?? newProgress(scope);
    const split = (selectedDevice(s.snapshot, s.devicePath)?.touchpads ?? 0) >= 2;
    if (floating) void this.openFloating(scope, progress, split);
    else this.set({ fill: { scope, progress, split } });
  }

  setProgress(progress: Progress): void {
    if (this.state.fill) this.set({ ...this.state, fill: { ...this.state.fill, progress } });
  }

  cancel(): void {
    this.kept = undefined;
    this.set({});
  }

  /** Writes the fill into the draft; false (with the error toasted) when the scope is stale. */
  apply(scope: FillScope, progress: Progress): boolean {
    const store = this.store;
    const s = store.getState();
    try {
      if (!s.draft) throw new Error("请先选择配置");
      const result = applyFill(s.draft, s.editingLayer, scope, progress);
      store.updateBase(() => result.profile);
      this.kept = undefined;
      this.set({});
      store.toast(result.needsInput ? "已写入草稿，绑定手柄输入后可应用。" : "已写入配置草稿，核对后可应用修改。", false);
      return true;
    } catch (error) {
      store.toast(errorText(error), true);
      return false;
    }
  }

  async openFloating(scope: FillScope, progress: Progress, split: boolean): Promise<void> {
    const bridge = this.store.bridge;
    if (!bridge) return;
    const theme = document.documentElement.dataset.theme === "light" ? "light" : "dark";
    await this.store.runner.run(async () => {
      const id = await bridge.invoke("open_binding_window", { scope, progress, split, theme });
      this.set({ floating: { id, scope } });
      this.timer = setInterval(() => void this.poll(), POLL_MS);
      window.addEventListener("focus", this.focus);
    });
  }

  private stopPolling(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    window.removeEventListener("focus", this.focus);
  }

  async poll(): Promise<void> {
    const floating = this.state.floating;
    const bridge = this.store.bridge;
    if (!floating || !bridge || this.polling) return;
    this.polling = true;
    try {
      const state = await bridge.invoke("binding_window_state", { id: floating.id });
      if (this.state.floating?.id !== floating.id || !state.outcome) return;
      this.stopPolling();
      this.set({});
      if (state.outcome === "keep") this.apply(floating.scope, state.progress);
      else this.kept = { scope: floating.scope, progress: state.progress };
    } catch (error) {
      this.store.toast(errorText(error), true);
    } finally {
      this.polling = false;
    }
  }

  closeFloating(): Promise<unknown> {
    const floating = this.state.floating;
    const bridge = this.store.bridge;
    if (!floating || !bridge) return Promise.resolve();
    return bridge.invoke("update_binding_window", { id: floating.id, progress: null, finish: "return" }).then(
      () => this.poll(),
      (error: unknown) => this.store.toast(errorText(error), true),
    );
  }

  showFloating(): Promise<unknown> {
    const floating = this.state.floating;
    const bridge = this.store.bridge;
    if (!floating || !bridge) return Promise.resolve();
    return bridge.invoke("show_binding_window", { id: floating.id }).catch((error: unknown) => this.store.toast(errorText(error), true));
  }

  dispose(): void {
    this.stopPolling();
  }
}

export const fillSession = perStore((store) => new FillSession(store));

export function openBatchFill(store: ShellStore, floating: boolean): void {
  fillSession(store).open(floating);
}

export function useFillSession(store: ShellStore): [FillSessionState, FillSession] {
  const session = fillSession(store);
  return [useObservable(session), session];
}
