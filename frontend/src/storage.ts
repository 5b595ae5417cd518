// Local storage that may be missing or refuse access (private modes, policies, a full quota):
// a failed read gives nothing, a failed write is ignored.
function store(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export function readStored(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // An unavailable store only loses the remembered choice.
  }
}
