// The shape of the page global that the desktop program defines before any page script runs.
export interface PivoraEvent {
  event: string;
  payload: unknown;
}

export interface PivoraChannel {
  readonly id: number;
  close(): void;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface PivoraGlobal {
  readonly version: 1;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: PivoraEvent) => void): Promise<() => Promise<void>>;
  channel(onmessage: (message: unknown) => void): PivoraChannel;
  readonly theme: {
    get(): Promise<"light" | "dark">;
    set(theme: "light" | "dark" | null): Promise<void>;
  };
  readonly dialog: {
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    save(options?: SaveDialogOptions): Promise<string | null>;
  };
}

export interface WindowGlobals {
  __PIVORA__?: PivoraGlobal;
  __PIVORA_CONTROLLER_OVERLAY__?: unknown;
  __PIVORA_BINDING_WINDOW__?: unknown;
}
