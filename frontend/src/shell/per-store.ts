// State that lives beside the shell for the life of its window: one instance per shell store,
// observable by views through useSyncExternalStore.
import { useSyncExternalStore } from "react";
import type { ShellStore } from "./store";

export class Observable<T> {
  private readonly listeners = new Set<() => void>();

  constructor(protected state: T) {}

  get = (): T => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected publish(state: T): void {
    this.state = state;
    for (const listener of [...this.listeners]) listener();
  }
}

/** The instance `create` makes for a shell store, made on first use. */
export function perStore<T>(create: (store: ShellStore) => T): (store: ShellStore) => T {
  const instances = new WeakMap<ShellStore, T>();
  return (store) => {
    let instance = instances.get(store);
    if (instance === undefined) {
      instance = create(store);
      instances.set(store, instance);
    }
    return instance;
  };
}

export function useObservable<T>(observable: Observable<T>): T {
  return useSyncExternalStore(observable.subscribe, observable.get, observable.get);
}
