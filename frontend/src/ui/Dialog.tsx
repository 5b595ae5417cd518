// The shared dialog frame: a modal with a heading, a close button, an optional description, the
// gamepad hint, a body, an error line and an action row, each part a navigation zone.
import { type ReactNode, useEffect, useId, useRef } from "react";

let openedSerial = 0;

// What takes the focus when a dialog opens: the element the dialog marks with data-autofocus;
// with the controller, the body's first pressed toggle, input, text area, select or button (unless
// the focus is in the body already); with keys and pointer, the body's first field. Never the
// close button, where typing would go nowhere: without any of these the dialog itself holds it.
const MARKED = "[data-autofocus]";
const GAMEPAD_FIRST = "[aria-pressed='true'], input:not([type=hidden]), textarea, select, button";
const FIRST_FIELD = "input:not([type=hidden]), textarea, select";

function usable(element: HTMLElement): boolean {
  return !(element as HTMLInputElement).disabled && element.getClientRects().length > 0;
}

function firstUsable(root: Element, selector: string): HTMLElement | undefined {
  return [...root.querySelectorAll<HTMLElement>(selector)].find(usable);
}

/** The element that takes the focus when `dialog` opens, or none to leave the focus where it is. */
export function initialFocus(dialog: HTMLElement, body: HTMLElement, gamepad: boolean): HTMLElement | undefined {
  const marked = firstUsable(dialog, MARKED);
  if (marked) return marked;
  if (gamepad) return body.contains(document.activeElement) ? undefined : (firstUsable(body, GAMEPAD_FIRST) ?? dialog);
  return firstUsable(body, FIRST_FIELD) ?? dialog;
}

export interface DialogProps {
  title: string;
  description?: ReactNode;
  onClose(): void;
  onSubmit?(): void;
  error?: string;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function gamepadModeOn(): boolean {
  return document.documentElement.dataset.gamepad === "on";
}

export function Dialog({ title, description, onClose, onSubmit, error, actions, children, className }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    dialog.dataset.opened = String(++openedSerial);
    const body = bodyRef.current;
    if (body) initialFocus(dialog, body, gamepadModeOn())?.focus({ preventScroll: true });
    return () => {
      if (dialog.open) dialog.close();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      className={`dialog ${className ?? ""}`}
      aria-labelledby={titleId}
      tabIndex={-1}
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
    >
      <form
        method="dialog"
        onSubmit={(event) => {
          event.preventDefault();
          onSubmit?.();
        }}
      >
        <header className="dialog-header" data-nav-zone="dialog-header">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="icon-button" data-capture-cancel aria-label="关闭窗口" title="关闭窗口" onClick={onClose}>
            <span aria-hidden="true">×</span>
          </button>
        </header>
        {description !== undefined && <p className="dialog-description">{description}</p>}
        <p className="dialog-gamepad-hint">方向移动 · A 确认／编辑 · B 返回 · LB／RB 切换区域</p>
        <div className="dialog-body" data-nav-zone="dialog-body" ref={bodyRef}>
          {children}
        </div>
        {error && (
          <p className="dialog-error" role="alert">
            {error}
          </p>
        )}
        {actions !== undefined && (
          <div className="dialog-actions" data-nav-zone="dialog-actions">
            {actions}
          </div>
        )}
      </form>
    </dialog>
  );
}
