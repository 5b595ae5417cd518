// The shared dialog frame: a modal with a heading, a close button, an optional description, the
// gamepad hint, a body, an error line and an action row, each part a navigation zone.
import { type ReactNode, useEffect, useId, useRef } from "react";

let openedSerial = 0;

const FIRST_FIELD = "[aria-pressed='true'], input:not([type=hidden]), textarea, select, button";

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
    if (gamepadModeOn() && body && !body.contains(document.activeElement)) {
      body.querySelector<HTMLElement>(FIRST_FIELD)?.focus({ preventScroll: true });
    }
    return () => {
      if (dialog.open) dialog.close();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      className={`dialog ${className ?? ""}`}
      aria-labelledby={titleId}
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
