// The interface language of this page. Every window runs its own copy; the choice is also kept
// in local storage so that a page loading again starts in the last language used.
import { useSyncExternalStore } from "react";
import { readStored, writeStored } from "../storage";

export type Language = "zh-CN" | "en";

const LANGUAGE_KEY = "pivora-language";

let language: Language = readStored(LANGUAGE_KEY) === "en" ? "en" : "zh-CN";
const subscribers = new Set<() => void>();

export function currentLanguage(): Language {
  return language;
}

export function setLanguage(value: string): void {
  if (value !== "en" && value !== "zh-CN") return;
  writeStored(LANGUAGE_KEY, value);
  if (typeof document !== "undefined") document.documentElement.lang = value;
  if (value === language) return;
  language = value;
  for (const notify of [...subscribers]) notify();
}

export function subscribeLanguage(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

/** Redraws the calling view after every language change while it exists. */
export function useLanguage(): Language {
  return useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
}
