// What the library page shows, kept beside the shell so its dialogs can change it: the source,
// the browsed group and the selection.
import { useSyncExternalStore } from "react";
import type { ShellStore } from "../shell/store";

export interface LibraryView {
  source: "local" | "community";
  browse: string | undefined;
  selection: ReadonlySet<string>;
}

export class LibraryViewStore {
  private state: LibraryView = { source: "local", browse: undefined, selection: new Set() };
  private readonly listeners = new Set<() => void>();

  get = (): LibraryView => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(changes: Partial<LibraryView>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }
}

const views = new WeakMap<ShellStore, LibraryViewStore>();

export function libraryView(store: ShellStore): LibraryViewStore {
  let view = views.get(store);
  if (!view) {
    view = new LibraryViewStore();
    views.set(store, view);
  }
  return view;
}

export function useLibraryView(store: ShellStore): [LibraryView, LibraryViewStore] {
  const view = libraryView(store);
  return [useSyncExternalStore(view.subscribe, view.get, view.get), view];
}
