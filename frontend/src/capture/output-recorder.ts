// Records the keys, mouse buttons and wheel turns an action should produce, by doing them. The
// largest combination held at once wins; it is delivered when everything is released.
import { keyNameFromEvent, syncModifierKeys } from "../vocab/keys";

export const UNSUPPORTED_KEY = "此按键暂不支持。F12 保留用于紧急停止，Esc 可取消录入。";
export const TOO_MANY_HELD = "组合输出最多支持 4 个按键或鼠标操作，请松开后重试。";
export const TOO_MANY_PARTS = "组合输出最多支持 4 个操作，请松开后重试。";

const MOUSE_BUTTONS = ["mouse:left", "mouse:middle", "mouse:right", "mouse:x1", "mouse:x2"];
const MOUSE_DELAY_MS = 40;
const WHEEL_GATE_MS = 220;

export interface RecorderOptions {
  /** Presses and wheel turns outside it are ignored. */
  insidePointerArea?: (event: Event) => boolean;
  /** Only one wheel turn per 220 ms of quiet counts. */
  wheelGate?: boolean;
  cancelOnF12?: boolean;
  onPreview(names: readonly string[]): void;
  onResult(chord: string): void;
  onCancel(): void;
  onMessage(text: string): void;
  now?: () => number;
}

type AnyEvent = Event & Partial<KeyboardEvent> & Partial<MouseEvent> & Partial<WheelEvent>;

const EVENTS = ["keydown", "keyup", "mousedown", "mouseup", "wheel", "auxclick", "contextmenu"] as const;

const MODIFIER_NAME = /^R?(CTRL|SHIFT|ALT|WIN)$/;
const isModifier = (name: string) => MODIFIER_NAME.test(name);

function isCancelControl(event: Event): boolean {
  const target = event.target as { closest?: (selector: string) => unknown } | null;
  return typeof target?.closest === "function" && target.closest("[data-capture-cancel]") != null;
}

export class OutputRecorder {
  private readonly held = new Set<string>();
  private best: string[] = [];
  private failed = false;
  private finished = false;
  private delayed: ReturnType<typeof setTimeout> | undefined;
  private gateUntil = -Infinity;
  private readonly listener = (event: Event) => this.handle(event as AnyEvent);
  private readonly now: () => number;

  constructor(
    private readonly target: EventTarget,
    private readonly options: RecorderOptions,
  ) {
    this.now = options.now ?? (() => Date.now());
    for (const type of EVENTS) target.addEventListener(type, this.listener, { capture: true, passive: false });
  }

  stop(): void {
    for (const type of EVENTS) this.target.removeEventListener(type, this.listener, { capture: true });
    if (this.delayed !== undefined) clearTimeout(this.delayed);
    this.delayed = undefined;
    this.finished = true;
  }

  /** The modifiers held in the preview, for assigning Escape (which itself cancels). */
  heldModifiers(): string[] {
    return this.best.filter((name) => name.startsWith("key:") && isModifier(name.slice(4)));
  }

  private consume(event: Event): void {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  private sync(event: AnyEvent): void {
    if (typeof event.ctrlKey !== "boolean") return;
    syncModifierKeys(this.held, {
      ctrlKey: event.ctrlKey,
      altKey: event.altKey === true,
      shiftKey: event.shiftKey === true,
      metaKey: event.metaKey === true,
    });
  }

  private handle(event: AnyEvent): void {
    if (event.type === "mousedown" && isCancelControl(event)) return;
    if (this.finished) {
      this.consume(event);
      return;
    }
    const inside = this.options.insidePointerArea?.(event) ?? true;
    switch (event.type) {
      case "keydown": {
        this.consume(event);
        if (event.key === "Escape" || event.code === "Escape") return this.cancel();
        if (this.options.cancelOnF12 && (event.key === "F12" || event.code === "F12")) return this.cancel();
        if (event.repeat || event.isComposing) return;
        const name = keyNameFromEvent(event);
        if (name === "") {
          this.failed = true;
          this.options.onMessage(UNSUPPORTED_KEY);
          return;
        }
        // A modifier's own press carries its flag: add it first so that the right-hand key is
        // not joined by a left one. Other keys first take the event's modifier state.
        if (isModifier(name)) this.held.add(`key:${name}`);
        this.sync(event);
        this.held.add(`key:${name}`);
        return this.afterPress();
      }
      case "keyup": {
        this.consume(event);
        const name = keyNameFromEvent(event);
        this.sync(event);
        if (name !== "") this.held.delete(`key:${name}`);
        return this.afterRelease();
      }
      case "mousedown": {
        const button = MOUSE_BUTTONS[event.button ?? -1];
        if (!inside || button === undefined) return;
        this.consume(event);
        this.sync(event);
        this.held.add(button);
        return this.afterPress();
      }
      case "mouseup": {
        const button = MOUSE_BUTTONS[event.button ?? -1];
        if (button === undefined || (!inside && !this.held.has(button))) return;
        this.consume(event);
        this.sync(event);
        this.held.delete(button);
        return this.afterRelease();
      }
      case "wheel":
        if (!inside) return;
        this.consume(event);
        return this.wheel(event);
      default:
        if (inside) this.consume(event);
    }
  }

  private cancel(): void {
    this.finished = true;
    this.options.onCancel();
  }

  private afterPress(): void {
    if (this.held.size > 4) {
      this.failed = true;
      this.options.onMessage(TOO_MANY_HELD);
      return;
    }
    if (!this.failed && this.held.size >= this.best.length) {
      this.best = [...this.held];
      this.options.onPreview(this.best);
    }
  }

  private afterRelease(): void {
    if (this.held.size > 0) return;
    if (this.failed) {
      this.failed = false;
      this.best = [];
      this.options.onPreview([]);
      return;
    }
    if (this.best.length === 0) return;
    const chord = this.best.join("+");
    this.finished = true;
    if (this.best.some((name) => name.startsWith("mouse:"))) {
      this.delayed = setTimeout(() => {
        this.delayed = undefined;
        this.options.onResult(chord);
      }, MOUSE_DELAY_MS);
    } else {
      this.options.onResult(chord);
    }
  }

  private wheel(event: AnyEvent): void {
    const dx = event.deltaX ?? 0;
    const dy = event.deltaY ?? 0;
    if (dx === 0 && dy === 0) return;
    if (this.options.wheelGate) {
      const now = this.now();
      const quiet = now >= this.gateUntil;
      this.gateUntil = now + WHEEL_GATE_MS;
      if (!quiet) return;
    }
    const direction =
      Math.abs(dx) > Math.abs(dy) ? (dx > 0 ? "wheel:right" : "wheel:left") : dy > 0 ? "wheel:down" : "wheel:up";
    const parts = [...this.held, direction];
    if (parts.length > 4 || this.failed) {
      this.options.onMessage(TOO_MANY_PARTS);
      return;
    }
    this.finished = true;
    this.options.onPreview(parts);
    this.options.onResult(parts.join("+"));
  }
}
