// The component operations of the settings page and the guide: one result line, the kind being
// installed or removed, and a removal in the Windows app list being waited for.
import { errorText } from "../bridge/client";
import type { ComponentKind } from "../bridge/types";
import { writeStored } from "../storage";
import { engineActive } from "../shell/derived";
import { Observable, perStore, useObservable } from "../shell/per-store";
import type { ShellStore } from "../shell/store";
import { type ComponentOpsHost, installComponents, uninstallComponent, windowsRemovalResult } from "./components-ops";

export const GUIDE_KEY = "pivora-component-guide-v1";

export interface ComponentSessionState {
  result?: { text: string; error: boolean };
  working?: ComponentKind | "all" | "repair";
  installingNow?: ComponentKind;
  waitFor?: ComponentKind;
}

export class ComponentSession extends Observable<ComponentSessionState> {
  constructor(private readonly store: ShellStore) {
    super({});
  }

  private set(changes: Partial<ComponentSessionState>): void {
    this.publish({ ...this.state, ...changes });
  }

  private host(): ComponentOpsHost {
    const store = this.store;
    const bridge = store.bridge!;
    return {
      refresh: async () => {
        await this.refresh();
        return store.getState().componentStatuses;
      },
      install: (kind) => {
        this.set({ installingNow: kind });
        return bridge.invoke("install_component", { kind });
      },
      uninstall: (kind, method) => bridge.invoke("uninstall_component", { kind, method }),
      pending: (kind) => store.getState().pendingRestarts.has(kind),
      markPending: (kind) => store.markRestartPending(kind),
      guideSeen: () => writeStored(GUIDE_KEY, "seen"),
    };
  }

  /** Fetches the statuses; a Windows removal being waited for is settled by the fresh record. */
  async refresh(): Promise<void> {
    await this.store.loadComponentStatuses();
    const kind = this.state.waitFor;
    if (!kind) return;
    const settled = windowsRemovalResult(kind, this.store.getState().componentStatuses);
    if (!settled) return;
    if (settled.pending) this.store.markRestartPending(kind);
    this.set({ waitFor: undefined, result: { text: settled.text, error: false } });
  }

  /**
   * The result line is the news of the last operation: it goes when the user checks again, shows
   * the settings page anew or closes the guide. A Windows removal being waited for keeps its line
   * until the check that settles it.
   */
  dismissResult(): void {
    if (this.state.result && this.state.working === undefined && this.state.waitFor === undefined) this.set({ result: undefined });
  }

  /** A check the user asked for, or the page's own on being shown. */
  recheck(): Promise<void> {
    this.dismissResult();
    return this.refresh();
  }

  get locked(): boolean {
    return engineActive(this.store.getState().snapshot?.status);
  }

  install(kinds: ComponentKind[]): Promise<unknown> {
    if (this.locked || !this.store.bridge) return Promise.resolve();
    return this.store.runner.run(async () => {
      this.set({ result: undefined, working: kinds.length > 1 ? "all" : kinds[0] });
      try {
        const { text } = await installComponents(kinds, this.host());
        this.set({ result: { text, error: false } });
        this.store.toast(text, false);
      } catch (error) {
        const text = errorText(error);
        this.set({ result: { text, error: true } });
        this.store.toast(text, true);
      } finally {
        this.set({ working: undefined, installingNow: undefined });
      }
    });
  }

  repair(): Promise<unknown> {
    const store = this.store;
    if (this.locked || !store.bridge || store.getState().pendingRestarts.has("hidhide")) return Promise.resolve();
    const bridge = store.bridge;
    return store.runner.run(async () => {
      this.set({ working: "repair", result: undefined });
      try {
        const reply = await bridge.invoke("repair_hidhide");
        if (reply.rebootRequired) store.markRestartPending("hidhide");
        this.set({ result: { text: reply.message, error: false } });
      } catch (error) {
        this.set({ result: { text: errorText(error), error: true } });
      } finally {
        this.set({ working: undefined });
        await this.refresh();
        store.takeSnapshot(await bridge.invoke("snapshot"));
      }
    });
  }

  uninstall(kind: ComponentKind, method: string): Promise<unknown> {
    if (this.locked || !this.store.bridge) return Promise.resolve();
    return this.store.runner.run(async () => {
      this.set({ working: kind, result: undefined });
      try {
        const outcome = await uninstallComponent(kind, method, this.host());
        this.set({ result: { text: outcome.text, error: false }, waitFor: outcome.waitFor });
      } catch (error) {
        this.set({ result: { text: errorText(error), error: true } });
        await this.refresh().catch(() => undefined);
      } finally {
        this.set({ working: undefined });
      }
    });
  }
}

export const componentSession = perStore((store) => new ComponentSession(store));

export function useComponentSession(store: ShellStore): [ComponentSessionState, ComponentSession] {
  const session = componentSession(store);
  return [useObservable(session), session];
}
