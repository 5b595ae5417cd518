// The typed client over the page global. Rejections of the global are texts; the client turns
// them into Errors whose message is that text, unchanged, so pages can show it as it came.
import type { PivoraChannel, PivoraEvent, PivoraGlobal, WindowGlobals } from "./global";
import type { CommandName, Commands } from "./types";

export type WindowKind = "main" | "binding" | "controllerOverlay";

function globals(): WindowGlobals {
  return (typeof window === "undefined" ? globalThis : window) as WindowGlobals;
}

/** Decided once by the flags the window's start script sets; a page never names its label. */
export function windowKind(scope: WindowGlobals = globals()): WindowKind {
  if (scope.__PIVORA_CONTROLLER_OVERLAY__ !== undefined) return "controllerOverlay";
  if (scope.__PIVORA_BINDING_WINDOW__ !== undefined) return "binding";
  return "main";
}

/** The text of a failure: the rejection text itself, an Error's message, or its string form. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(errorText(error));
}

export class Bridge {
  constructor(private readonly global: PivoraGlobal) {}

  async invoke<K extends CommandName>(
    command: K,
    ...args: Commands[K]["args"] extends Record<string, never> ? [] : [Commands[K]["args"]]
  ): Promise<Commands[K]["result"]> {
    try {
      return (await this.global.invoke(command, args[0] ?? {})) as Commands[K]["result"];
    } catch (error) {
      throw asError(error);
    }
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<() => Promise<void>> {
    try {
      return await this.global.listen(event, (e: PivoraEvent) => handler(e.payload as T));
    } catch (error) {
      throw asError(error);
    }
  }

  channel(onmessage: (message: unknown) => void): PivoraChannel {
    return this.global.channel(onmessage);
  }

  get theme(): PivoraGlobal["theme"] {
    return this.global.theme;
  }

  get dialog(): PivoraGlobal["dialog"] {
    return this.global.dialog;
  }
}

/** The bridge of this page, or undefined when the page runs outside the desktop program. */
export function pageBridge(scope: WindowGlobals = globals()): Bridge | undefined {
  return scope.__PIVORA__ ? new Bridge(scope.__PIVORA__) : undefined;
}
