// A drop-down menu on a details element, behaving as every menu of the window does: an entry
// closes it as it runs, Escape closes it and gives the focus back to its button, a press outside
// closes it, and only one menu is open at a time, whichever way it was opened.
import { type KeyboardEvent, type ReactNode, type RefObject, useEffect, useRef } from "react";

/** Every drop-down menu of the window carries this class, the toolbar's "更多工具" among them. */
const MENU = "details.tools-menu";

export interface DropMenuControl {
  ref: RefObject<HTMLDetailsElement>;
  onKeyDown(event: KeyboardEvent<HTMLDetailsElement>): void;
  onSummaryClick(): void;
  close(): void;
}

export function useDropMenu(): DropMenuControl {
  const ref = useRef<HTMLDetailsElement>(null);
  useEffect(() => {
    const outside = (event: PointerEvent) => {
      const details = ref.current;
      if (details?.open && !details.contains(event.target as Node)) details.open = false;
    };
    // A menu opened from the keyboard makes no press outside this one, so its opening closes
    // it. The toggle event does not bubble; it is heard on its way down.
    const opened = (event: Event) => {
      const details = ref.current;
      const target = event.target;
      if (!details?.open || target === details || !(target instanceof HTMLDetailsElement)) return;
      if (target.open && target.matches(MENU)) details.open = false;
    };
    document.addEventListener("pointerdown", outside);
    document.addEventListener("toggle", opened, true);
    return () => {
      document.removeEventListener("pointerdown", outside);
      document.removeEventListener("toggle", opened, true);
    };
  }, []);
  const close = () => {
    if (ref.current) ref.current.open = false;
  };
  // The button's click, from the mouse or the keyboard, comes before the menu opens: the others
  // close then, menus that do not listen for it among them. Waiting for this menu's own toggle
  // event instead would let it arrive after a later menu opened, and close that one.
  const onSummaryClick = () => {
    const details = ref.current;
    if (!details || details.open) return;
    for (const other of document.querySelectorAll<HTMLDetailsElement>(`${MENU}[open]`)) if (other !== details) other.open = false;
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDetailsElement>) => {
    // Inside a text composition Escape belongs to the composition.
    const details = ref.current;
    if (event.key !== "Escape" || event.nativeEvent.isComposing || !details?.open) return;
    event.preventDefault();
    event.stopPropagation();
    details.open = false;
    details.querySelector("summary")?.focus();
  };
  return { ref, onKeyDown, onSummaryClick, close };
}

export function DropMenu(props: { label: string; title?: string; className?: string; children: ReactNode }) {
  const menu = useDropMenu();
  return (
    <details className={`tools-menu${props.className ? ` ${props.className}` : ""}`} ref={menu.ref} onKeyDown={menu.onKeyDown}>
      <summary className="button" title={props.title} aria-label={props.title} onClick={menu.onSummaryClick}>
        {props.label}
      </summary>
      {/* An entry closes the menu first, so the menu does not cover the dialog it opens. */}
      <div className="tools-list" onClick={(event) => (event.target as Element).closest("button") && menu.close()}>
        {props.children}
      </div>
    </details>
  );
}
