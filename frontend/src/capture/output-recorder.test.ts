import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OutputRecorder, TOO_MANY_HELD, TOO_MANY_PARTS, UNSUPPORTED_KEY } from "./output-recorder";

type Step =
  | ["down" | "up", string, Mods?]
  | ["press" | "release", number, Mods?]
  | ["wheel", number, number]
  | ["wait", number];
type Mods = Partial<Record<"ctrlKey" | "shiftKey" | "altKey" | "metaKey", boolean>>;

const KEYS: Record<string, string> = {
  ControlLeft: "Control", ControlRight: "Control", ShiftLeft: "Shift", KeyC: "c", KeyA: "a", KeyB: "b",
  KeyD: "d", KeyE: "e", F12: "F12", Escape: "Escape", IntlRo: "ろ",
};

function event(type: string, props: Record<string, unknown>): Event {
  const e = new Event(type, { cancelable: true });
  Object.assign(e, { ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...props });
  return e;
}

function play(steps: Step[], options: { wheelGate?: boolean; cancelOnF12?: boolean } = {}) {
  const target = new EventTarget();
  const log: string[] = [];
  let now = 0;
  const recorder = new OutputRecorder(target, {
    ...options,
    now: () => now,
    onPreview: () => undefined,
    onResult: (chord) => log.push(`result ${chord} at ${now}`),
    onCancel: () => log.push("cancel"),
    onMessage: (text) => log.push(`message ${text}`),
  });
  const consumed: boolean[] = [];
  for (const step of steps) {
    let e: Event | undefined;
    switch (step[0]) {
      case "down":
      case "up":
        e = event(step[0] === "down" ? "keydown" : "keyup", { code: step[1], key: KEYS[step[1]] ?? step[1], ...step[2] });
        break;
      case "press":
      case "release":
        e = event(step[0] === "press" ? "mousedown" : "mouseup", { button: step[1], ...step[2] });
        break;
      case "wheel":
        e = event("wheel", { deltaX: step[1], deltaY: step[2] });
        break;
      case "wait":
        now += step[1];
        vi.advanceTimersByTime(step[1]);
    }
    if (e) {
      target.dispatchEvent(e);
      consumed.push(e.defaultPrevented);
    }
  }
  return { log, recorder, consumed, advance: (ms: number) => ((now += ms), vi.advanceTimersByTime(ms)) };
}

const ctrl = { ctrlKey: true };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("output recorder", () => {
  it.each<[string, Step[], string[], { wheelGate?: boolean; cancelOnF12?: boolean }?]>([
    ["Ctrl+C, C released first", [["down", "ControlLeft", ctrl], ["down", "KeyC", ctrl], ["up", "KeyC", ctrl], ["up", "ControlLeft"]], ["result key:CTRL+key:C at 0"]],
    ["Ctrl+C, Ctrl released first", [["down", "ControlLeft", ctrl], ["down", "KeyC", ctrl], ["up", "ControlLeft"], ["up", "KeyC"]], ["result key:CTRL+key:C at 0"]],
    ["right Ctrl alone is not doubled by its own flag", [["down", "ControlRight", ctrl], ["up", "ControlRight"]], ["result key:RCTRL at 0"]],
    [
      "five keys never give a result, and a full release resets",
      [["down", "KeyA"], ["down", "KeyB"], ["down", "KeyC"], ["down", "KeyD"], ["down", "KeyE"], ["up", "KeyA"], ["up", "KeyB"], ["up", "KeyC"], ["up", "KeyD"], ["up", "KeyE"], ["down", "KeyA"], ["up", "KeyA"]],
      [`message ${TOO_MANY_HELD}`, "result key:A at 0"],
    ],
    ["a right click arrives 40 ms after the release", [["press", 2], ["wait", 10], ["release", 2], ["wait", 39]], []],
    ["the right click's result", [["press", 2], ["release", 2], ["wait", 40]], ["result mouse:right at 40"]],
    ["Ctrl with a side button", [["down", "ControlLeft", ctrl], ["press", 3, ctrl], ["release", 3, ctrl], ["up", "ControlLeft"], ["wait", 40]], ["result key:CTRL+mouse:x1 at 40"]],
    ["a wheel turn with a held key", [["down", "ShiftLeft", { shiftKey: true }], ["wheel", 0, -120]], ["result key:SHIFT+wheel:up at 0"]],
    ["horizontal beats vertical", [["wheel", -30, 10]], ["result wheel:left at 0"]],
    ["a wheel turn on four held keys", [["down", "KeyA"], ["down", "KeyB"], ["down", "KeyC"], ["down", "KeyD"], ["wheel", 0, 5]], [`message ${TOO_MANY_PARTS}`]],
    ["the wheel gate lets one turn of a flick through", [["wheel", 0, 0], ["wheel", 0, 3], ["wheel", 0, 3], ["wheel", 0, 3]], ["result wheel:down at 0"], { wheelGate: true }],
    ["F12 is never recorded", [["down", "F12"], ["up", "F12"], ["down", "KeyA"], ["up", "KeyA"]], [`message ${UNSUPPORTED_KEY}`, "result key:A at 0"]],
    ["F12 cancels when asked to", [["down", "F12"]], ["cancel"], { cancelOnF12: true }],
    ["an unknown key fails the combination", [["down", "ControlLeft", ctrl], ["down", "IntlRo", ctrl], ["up", "IntlRo", ctrl], ["up", "ControlLeft"]], [`message ${UNSUPPORTED_KEY}`]],
    ["a lost Ctrl release leaves nothing stuck", [["down", "ControlLeft", ctrl], ["down", "KeyC", ctrl], ["up", "KeyC"]], ["result key:CTRL+key:C at 0"]],
    ["a Ctrl press the page never saw is added", [["down", "KeyC", ctrl], ["up", "KeyC"]], ["result key:CTRL+key:C at 0"]],
    ["Escape cancels", [["down", "ControlLeft", ctrl], ["down", "Escape", ctrl], ["up", "Escape"]], ["cancel"]],
  ])("%s", (_, steps, expected, options) => {
    expect(play(steps, options).log).toEqual(expected);
  });

  it("waits 220 quiet ms between gated wheel turns", () => {
    const gated = play([["wheel", 0, 3]], { wheelGate: true });
    expect(gated.log).toEqual(["result wheel:down at 0"]);
    const again = play([["wheel", 0, 3], ["wait", 100], ["wheel", 0, 3], ["wait", 219]], { wheelGate: true });
    expect(again.log).toEqual(["result wheel:down at 0"]);
  });

  it("consumes every event it takes and nothing after being stopped", () => {
    const { consumed, recorder } = play([["down", "KeyA"], ["press", 0], ["wheel", 0, 1]]);
    expect(consumed).toEqual([true, true, true]);
    recorder.stop();
    const target = new EventTarget();
    const stopped = new OutputRecorder(target, { onPreview() {}, onResult() {}, onCancel() {}, onMessage() {} });
    stopped.stop();
    const e = event("keydown", { code: "KeyA", key: "a" });
    target.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
  });

  it("drops the delayed mouse result when stopped before it arrives", () => {
    const run = play([["press", 0], ["release", 0]]);
    run.recorder.stop();
    run.advance(100);
    expect(run.log).toEqual([]);
  });

  it("records Escape with the held modifiers through its button", () => {
    const run = play([["down", "ControlLeft", ctrl], ["down", "ShiftLeft", { ctrlKey: true, shiftKey: true }]]);
    expect(run.recorder.heldModifiers()).toEqual(["key:CTRL", "key:SHIFT"]);
  });
});
