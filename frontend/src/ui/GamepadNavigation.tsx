// Operates the window with the controller: takes the engine's navigation events, moves focus,
// clicks, adjusts values, scrolls, and offers an on-screen keyboard, an option picker and a
// quick-action menu. The hint line below the pending bar says what the buttons do.
import { useEffect, useRef, useState } from "react";
import type { EngineStatus, NavigationCommand } from "../bridge/types";
import { adjustedValue, backEffect, bestCandidate, type Direction, isDirection, nextZone } from "../nav/geometry";
import { NavigationLoop, scrollAxis } from "../nav/loop";
import { ChoiceDialog } from "./ChoiceDialog";
import { Dialog } from "./Dialog";

const FOCUSABLE =
  "button, a[href], input:not([type=hidden]), select, textarea, summary, [tabindex]:not([tabindex='-1'])";
const KEY_ROWS = ["1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm", ".:\\/_-+"];
const TEXT_TYPES = new Set(["text", "search", "email", "url", "password", "tel"]);

function focusable(element: Element): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.matches(FOCUSABLE)) return false;
  if ((element as HTMLButtonElement).disabled || element.getAttribute("aria-disabled") === "true") return false;
  if (element.closest("[hidden], [inert]")) return false;
  if (element.getClientRects().length === 0) return false;
  return getComputedStyle(element).visibility !== "hidden";
}

function topLayer(): HTMLElement {
  const open = [...document.querySelectorAll<HTMLDialogElement>("dialog[open]")];
  const holding = open.find((d) => d.contains(document.activeElement));
  if (holding) return holding;
  const latest = open.sort((a, b) => Number(a.dataset.opened ?? 0) - Number(b.dataset.opened ?? 0)).at(-1);
  return latest ?? document.body;
}

function controls(layer: Element): HTMLElement[] {
  return [...layer.querySelectorAll(FOCUSABLE)].filter(focusable);
}

function focusedIn(layer: Element): HTMLElement | undefined {
  const active = document.activeElement;
  return active instanceof HTMLElement && layer.contains(active) && focusable(active) ? active : undefined;
}

function zoneOf(element: Element): string | undefined {
  return element.closest<HTMLElement>("[data-nav-zone]")?.dataset.navZone;
}

function place(element: HTMLElement | undefined | null): void {
  if (!element) return;
  element.focus({ preventScroll: true });
  element.scrollIntoView({ block: "nearest", inline: "nearest" });
}

/** A label's own words: a label that wraps its field holds the field's options and text too. */
function labelText(label: HTMLLabelElement): string {
  const parts: string[] = [];
  const walk = (node: Node) => {
    if (node instanceof HTMLSelectElement || node instanceof HTMLTextAreaElement || node instanceof HTMLInputElement) return;
    if (node.nodeType === Node.TEXT_NODE) parts.push(node.textContent ?? "");
    else node.childNodes.forEach(walk);
    // Words of neighbouring elements stay apart ("界面语言" and a unit after the field).
    if (node instanceof Element) parts.push(" ");
  };
  walk(label);
  return parts.join("");
}

export function controlLabel(element: Element | null): string {
  if (!(element instanceof HTMLElement)) return "";
  let text = element.getAttribute("aria-label") ?? "";
  if (!text && (element instanceof HTMLInputElement || element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement)) {
    const label = element.labels?.[0];
    text = (label ? labelText(label) : "").replace(/\s+/g, " ").trim() || "编辑输入";
  }
  if (!text) text = element.textContent ?? "";
  return text.replace(/\s+/g, " ").trim().slice(0, 60);
}

function writeValue(element: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement, value: string): void {
  const prototype = Object.getPrototypeOf(element) as object;
  const setter = Object.getOwnPropertyDescriptor(prototype, "value")?.set;
  setter?.call(element, value);
  element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

export interface GamepadNavigationProps {
  status: EngineStatus | undefined;
  foreground: boolean;
  blocked: boolean;
  canSave: boolean;
  canPlay: boolean;
  onSave(): void;
  onPlay(): void;
  onDisable(): void;
  onSwitchProfile(): void;
  onWorkbench: boolean;
}

interface Keyboard {
  element: HTMLInputElement | HTMLTextAreaElement;
  text: string;
  title: string;
}

export function GamepadNavigation(props: GamepadNavigationProps) {
  const status = props.status;
  const enabled = status?.ui_navigation === true && status.device != null && props.foreground;
  const devicePath = status?.device?.path ?? "";
  const loop = useRef(new NavigationLoop()).current;
  const latest = useRef(props);
  latest.current = props;
  const adjusting = useRef<{ element: HTMLInputElement; before: string } | undefined>(undefined);
  const zone = useRef("toolbar");
  const frame = useRef<number | undefined>(undefined);
  const [isAdjusting, setAdjusting] = useState(false);
  const [keyboard, setKeyboard] = useState<Keyboard | undefined>();
  const [upper, setUpper] = useState(false);
  const [picker, setPicker] = useState<HTMLSelectElement | undefined>();
  const [menu, setMenu] = useState(false);
  const [label, setLabel] = useState("");
  const overlayOpen = isAdjusting || keyboard !== undefined || picker !== undefined;

  const endAdjusting = (restore: boolean) => {
    const current = adjusting.current;
    if (!current) return;
    if (restore) writeValue(current.element, current.before);
    delete current.element.dataset.navAdjusting;
    adjusting.current = undefined;
    setAdjusting(false);
  };

  useEffect(() => {
    document.documentElement.dataset.gamepad = enabled ? "on" : "off";
    loop.reset(status?.navigation_serial ?? 0, devicePath);
    if (!enabled) {
      setKeyboard(undefined);
      setPicker(undefined);
      setMenu(false);
      endAdjusting(false);
      return;
    }
    const id = requestAnimationFrame(() => {
      const layer = topLayer();
      if (focusedIn(layer)) return;
      place(layer.querySelector<HTMLElement>("[data-nav-home]") ?? controls(layer)[0]);
    });
    return () => cancelAnimationFrame(id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, devicePath]);

  const move = (direction: Direction) => {
    const layer = topLayer();
    const from = focusedIn(layer);
    if (!from) return place(controls(layer)[0]);
    const search = (scope: Element) => {
      const others = controls(scope).filter((c) => c !== from);
      const index = bestCandidate(from.getBoundingClientRect(), others.map((c) => c.getBoundingClientRect()), direction);
      return others[index];
    };
    const zoneElement = from.closest("[data-nav-zone]");
    place((zoneElement && layer.contains(zoneElement) ? search(zoneElement) : undefined) ?? search(layer));
  };

  const cycle = (delta: 1 | -1) => {
    const layer = topLayer();
    const all = controls(layer);
    const zones = [...new Set(all.map(zoneOf).filter((z): z is string => z !== undefined))];
    const from = focusedIn(layer);
    if (zones.length === 0) {
      const at = from ? all.indexOf(from) : -1;
      return place(all[(at + delta + all.length) % all.length]);
    }
    const target = nextZone(zones, from ? zoneOf(from) : undefined, delta);
    const inZone = all.filter((c) => zoneOf(c) === target);
    place(inZone.find((c) => c.getAttribute("aria-current") === "page") ?? inZone[0]);
  };

  const back = () => {
    const layer = topLayer();
    const dialog = layer instanceof HTMLDialogElement ? layer : undefined;
    const sections = [...document.querySelectorAll<HTMLDetailsElement>("details[open]")];
    const effect = backEffect({
      adjusting: adjusting.current !== undefined,
      inDialog: dialog !== undefined,
      openSections: sections.length,
      onWorkbench: latest.current.onWorkbench,
    });
    const home = document.querySelector<HTMLElement>("[data-nav-home]");
    switch (effect) {
      case "restoreValue":
        return endAdjusting(true);
      case "cancelDialog": {
        const event = new Event("cancel", { cancelable: true });
        if (dialog?.dispatchEvent(event)) dialog.close();
        return;
      }
      case "closeSections": {
        const holder = sections.find((s) => s.contains(document.activeElement));
        for (const section of sections) section.open = false;
        return place(holder?.querySelector("summary") ?? home);
      }
      case "activateHome":
        home?.click();
        return place(home);
      default:
        return place(home);
    }
  };

  const confirm = (command: "confirm" | "edit") => {
    if (adjusting.current) return endAdjusting(false);
    const layer = topLayer();
    const element = focusedIn(layer);
    if (!element) return place(controls(layer)[0]);
    if (element instanceof HTMLSelectElement) return setPicker(element);
    if (element instanceof HTMLInputElement && element.readOnly) return;
    if (element instanceof HTMLInputElement && (element.type === "number" || element.type === "range")) {
      adjusting.current = { element, before: element.value };
      element.dataset.navAdjusting = "true";
      setAdjusting(true);
      return;
    }
    if (element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && TEXT_TYPES.has(element.type))) {
      if (element.readOnly) return;
      return setKeyboard({ element, text: element.value, title: controlLabel(element) });
    }
    if (command === "confirm") element.click();
  };

  const execute = (command: NavigationCommand) => {
    const layer = topLayer();
    const inDialog = layer instanceof HTMLDialogElement;
    if (isDirection(command)) {
      const current = adjusting.current;
      if (current) {
        const el = current.element;
        const number = (v: string) => (v === "" ? undefined : Number(v));
        const value = adjustedValue(Number(el.value) || 0, command, number(el.step), number(el.min), number(el.max));
        writeValue(el, String(value));
        return;
      }
      return move(command);
    }
    switch (command) {
      case "back":
        return back();
      case "previous_zone":
      case "next_zone":
        endAdjusting(false);
        return cycle(command === "next_zone" ? 1 : -1);
      case "sidebar":
        if (!inDialog) place(document.querySelector<HTMLElement>("[data-nav-home]"));
        return;
      case "save":
        if (!inDialog && latest.current.canSave) {
          endAdjusting(false);
          latest.current.onSave();
        }
        return;
      case "menu":
        if (!inDialog) setMenu(true);
        return;
      default:
        return confirm(command);
    }
  };

  const step = (now: number) => {
    frame.current = undefined;
    const p = latest.current;
    if (!enabledRef.current || p.blocked) {
      loop.stop();
      return;
    }
    const axis = scrollAxis(p.status, overlayRef.current);
    const { command, scroll } = loop.frame(now, p.status?.navigation_held ?? [], axis);
    if (command) execute(command);
    if (scroll !== 0) {
      const layer = topLayer();
      const area =
        layer instanceof HTMLDialogElement
          ? layer.querySelector('[data-nav-zone="dialog-body"]')
          : document.querySelector("[data-nav-scroll]");
      area?.scrollBy({ top: scroll });
    }
    if (loop.busy(axis)) frame.current = requestAnimationFrame(step);
  };
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;
  const overlayRef = useRef(overlayOpen);
  overlayRef.current = overlayOpen;

  useEffect(() => {
    if (!status) return;
    loop.ingest(status, enabled, props.blocked);
    const axis = scrollAxis(status, overlayOpen);
    if (enabled && !props.blocked && loop.busy(axis) && frame.current === undefined) {
      frame.current = requestAnimationFrame(step);
    }
    if (!enabled || props.blocked) loop.stop();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status, enabled, props.blocked]);

  useEffect(() => () => {
    if (frame.current !== undefined) cancelAnimationFrame(frame.current);
  }, []);

  // The hint shows the focused control; a structure change that loses focus finds it again.
  useEffect(() => {
    if (!enabled) return;
    const onFocus = () => {
      const active = document.activeElement;
      setLabel(controlLabel(active));
      const z = active ? zoneOf(active) : undefined;
      if (z) zone.current = z;
    };
    document.addEventListener("focusin", onFocus);
    const observer = new MutationObserver(() => {
      requestAnimationFrame(() => {
        if (!enabledRef.current || latest.current.blocked) return;
        const layer = topLayer();
        if (focusedIn(layer)) return;
        const remembered = layer.querySelector(`[data-nav-zone="${zone.current}"]`);
        const body = layer.querySelector('[data-nav-zone="dialog-body"]');
        place((remembered && controls(remembered)[0]) ?? (body && controls(body)[0]) ?? controls(layer)[0]);
      });
    });
    observer.observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["hidden", "inert", "open", "disabled", "aria-disabled"],
    });
    onFocus();
    return () => {
      document.removeEventListener("focusin", onFocus);
      observer.disconnect();
    };
  }, [enabled]);

  const refocus = (element: HTMLElement) => requestAnimationFrame(() => place(element));

  if (!enabled) return null;
  const hint = props.blocked ? "正在录入或处理操作" : isAdjusting ? "调整中 · 左右微调，上下 10 步" : label || "选择一个控件";
  const maxLength = keyboard && keyboard.element.maxLength > 0 ? keyboard.element.maxLength : Infinity;
  const type = (char: string) =>
    setKeyboard((k) => (k && k.text.length < maxLength ? { ...k, text: k.text + char } : k));
  return (
    <div className="gamepad-hint" role="status">
      <span className="hint-keys">
        <kbd>方向</kbd> 移动 <kbd>A</kbd> {isAdjusting ? "完成调整" : "确认"} <kbd>B</kbd> {isAdjusting ? "撤销调整" : "返回"}{" "}
        <kbd>LB/RB</kbd> 切区域 <kbd>Y</kbd> 保存 <kbd>Menu</kbd> 快捷操作
      </span>
      <span className="hint-label" translate={props.blocked || isAdjusting || !label ? undefined : "no"}>
        {hint}
      </span>
      {keyboard && (
        <Dialog
          title="屏幕键盘"
          description={keyboard.title}
          className="screen-keyboard"
          onClose={() => {
            setKeyboard(undefined);
            refocus(keyboard.element);
          }}
          actions={
            <>
              <button
                type="button"
                className="button primary"
                onClick={() => {
                  writeValue(keyboard.element, keyboard.text);
                  setKeyboard(undefined);
                  refocus(keyboard.element);
                }}
              >
                完成输入
              </button>
              <button
                type="button"
                className="button"
                onClick={() => {
                  setKeyboard(undefined);
                  refocus(keyboard.element);
                }}
              >
                取消输入
              </button>
            </>
          }
        >
          <output className="keyboard-text" translate={keyboard.text ? "no" : undefined}>
            {keyboard.text || "尚未输入"}
          </output>
          {KEY_ROWS.map((row) => (
            <div className="keyboard-row" key={row}>
              {[...row].map((char) => {
                const shown = upper ? char.toUpperCase() : char;
                return (
                  <button type="button" className="key" key={char} onClick={() => type(shown)} translate="no">
                    {shown}
                  </button>
                );
              })}
            </div>
          ))}
          <div className="keyboard-row">
            <button type="button" className="key wide" onClick={() => setUpper((u) => !u)}>
              {upper ? "切为小写" : "切为大写"}
            </button>
            <button type="button" className="key wide" onClick={() => type(" ")}>
              空格
            </button>
            <button type="button" className="key wide" onClick={() => setKeyboard((k) => k && { ...k, text: k.text.slice(0, -1) })}>
              退格
            </button>
            <button type="button" className="key wide" onClick={() => setKeyboard((k) => k && { ...k, text: "" })}>
              清空
            </button>
            {keyboard.element instanceof HTMLTextAreaElement && (
              <button type="button" className="key wide" onClick={() => type("\n")}>
                换行
              </button>
            )}
          </div>
        </Dialog>
      )}
      {picker && (
        <ChoiceDialog
          title="选择选项"
          description={controlLabel(picker)}
          value={picker.value}
          groups={[
            {
              options: [...picker.options].map((option) => ({
                value: option.value,
                label: option.text,
                translated: false,
                disabled: option.disabled || (option.parentElement instanceof HTMLOptGroupElement && option.parentElement.disabled),
              })),
            },
          ]}
          onChoose={(value) => {
            if (!picker.disabled) writeValue(picker, value);
            setPicker(undefined);
            refocus(picker);
          }}
          onClose={() => {
            setPicker(undefined);
            refocus(picker);
          }}
        />
      )}
      {menu && (
        <Dialog
          title="手柄快捷操作"
          onClose={() => setMenu(false)}
          actions={
            <button type="button" className="button" onClick={() => setMenu(false)}>
              返回界面
            </button>
          }
        >
          <div className="menu-list">
            <button type="button" className="button primary" disabled={!props.canPlay} onClick={() => (setMenu(false), props.onPlay())}>
              启用当前配置并继续游戏
            </button>
            <button type="button" className="button" disabled={!props.canSave} onClick={() => (setMenu(false), props.onSave())}>
              保存配置
            </button>
            <button type="button" className="button" onClick={() => (setMenu(false), props.onSwitchProfile())}>
              切换当前配置
            </button>
            <button type="button" className="button" onClick={() => (setMenu(false), props.onDisable())}>
              停用手柄界面操作
            </button>
          </div>
          <p className="muted">继续游戏后停止界面导航。在窗口前台按 View + Menu 可暂停映射并切回手柄操作界面。</p>
        </Dialog>
      )}
    </div>
  );
}
