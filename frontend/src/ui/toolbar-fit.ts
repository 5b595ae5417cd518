// Keeps the main window's toolbar on one row. Its labels differ in length by language and by what
// it shows (a page title, the controller-navigation button, the mapping button's state, the
// profile's name), and the window may be as narrow as 960 px: where the row is short of room, the
// least needed parts give way one step at a time, measured, so that no label wraps and no control
// moves to a second row.
import { type RefObject, useEffect, useLayoutEffect, useRef } from "react";

/**
 * The steps, in order, each keeping those before it: the search button's key hint goes; the
 * "current profile" label; the page title (the page names itself); the workbench button's text
 * (its mark stays, its name stays for assistive technology); at last the profile picker narrows and
 * cuts the profile's name.
 */
export const FIT_STEPS = 5;

/** Whether the toolbar's controls overflow its row at its present step. */
function overflows(toolbar: HTMLElement): boolean {
  const actions = toolbar.querySelector<HTMLElement>(".toolbar-actions");
  if (!actions) return false;
  const end = toolbar.getBoundingClientRect().right - parseFloat(getComputedStyle(toolbar).paddingRight);
  return actions.getBoundingClientRect().right > end + 0.5;
}

/** Sets the fewest steps at which the toolbar fits; returns them. */
export function fitToolbar(toolbar: HTMLElement): number {
  // Every step taken is named, so that a rule of the style sheet holds from its step on.
  const set = (step: number) => {
    if (step === 0) delete toolbar.dataset.fit;
    else toolbar.dataset.fit = Array.from({ length: step }, (_, i) => i + 1).join(" ");
  };
  let step = 0;
  set(step);
  while (step < FIT_STEPS && overflows(toolbar)) set(++step);
  return step;
}

/**
 * Fits the toolbar after every drawing that changed its text or the window's width, when the
 * window is resized and once the web fonts have arrived.
 */
export function useToolbarFit(ref: RefObject<HTMLElement>): void {
  const fitted = useRef("");
  useLayoutEffect(() => {
    const toolbar = ref.current;
    if (!toolbar) return;
    const key = `${window.innerWidth}|${toolbar.textContent ?? ""}`;
    if (key === fitted.current) return;
    fitted.current = key;
    fitToolbar(toolbar);
  });
  useEffect(() => {
    const toolbar = ref.current;
    if (!toolbar) return;
    const refit = () => {
      fitted.current = `${window.innerWidth}|${toolbar.textContent ?? ""}`;
      fitToolbar(toolbar);
    };
    window.addEventListener("resize", refit);
    document.fonts?.addEventListener?.("loadingdone", refit);
    return () => {
      window.removeEventListener("resize", refit);
      document.fonts?.removeEventListener?.("loadingdone", refit);
    };
  }, [ref]);
}
