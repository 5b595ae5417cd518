// The user's button-layout preference, kept in local storage and shared by every window of the
// program: a change here notifies this window's views at once, one made elsewhere arrives
// through the store's change event.
import { useSyncExternalStore } from "react";
import type { InputDevice } from "../bridge/types";
import { readStored, writeStored } from "../storage";
import { deviceLayout, type Layout } from "./vocabulary";

export type LayoutPreference = "auto" | Layout;

export const LAYOUT_KEY = "pivora.controller-layout";

export function readLayoutPreference(): LayoutPreference {
  const stored = readStored(LAYOUT_KEY);
  return stored === "xbox" || stored === "ps" ? stored : "auto";
}

const subscribers = new Set<() => void>();

function notify(): void {
  for (const listener of [...subscribers]) listener();
}

/** Stores the preference and tells this window's views; a refused write changes nothing. */
export function storeLayoutPreference(value: LayoutPreference): void {
  writeStored(LAYOUT_KEY, value);
  notify();
}

function subscribe(listener: () => void): () => void {
  subscribers.add(listener);
  const fromOtherWindow = (event: StorageEvent) => {
    if (event.key === LAYOUT_KEY || event.key === null) listener();
  };
  if (typeof window !== "undefined") window.addEventListener("storage", fromOtherWindow);
  return () => {
    subscribers.delete(listener);
    if (typeof window !== "undefined") window.removeEventListener("storage", fromOtherWindow);
  };
}

export function resolveLayout(preference: LayoutPreference, device: InputDevice | null | undefined): Layout {
  return preference === "auto" ? deviceLayout(device) : preference;
}

export function useLayoutPreference(): LayoutPreference {
  return useSyncExternalStore(subscribe, readLayoutPreference, readLayoutPreference);
}

export function useControllerLayout(device: InputDevice | null | undefined): Layout {
  return resolveLayout(useLayoutPreference(), device);
}
