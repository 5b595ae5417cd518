// What the library page shows, kept beside the shell so its dialogs can change it: the source,
// the browsed group and the selection.
import { Observable, perStore, useObservable } from "../shell/per-store";
import type { ShellStore } from "../shell/store";

export interface LibraryView {
  source: "local" | "community";
  browse: string | undefined;
  selection: ReadonlySet<string>;
}

export class LibraryViewStore extends Observable<LibraryView> {
  constructor() {
    super({ source: "local", browse: undefined, selection: new Set() });
  }

  set(changes: Partial<LibraryView>): void {
    this.publish({ ...this.state, ...changes });
  }
}

export const libraryView = perStore(() => new LibraryViewStore());

export function useLibraryView(store: ShellStore): [LibraryView, LibraryViewStore] {
  const view = libraryView(store);
  return [useObservable(view), view];
}
