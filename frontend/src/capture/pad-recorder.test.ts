import { describe, expect, it } from "vitest";
import { device, snapshot, status } from "../../e2e/fake/fixtures";
import type { EngineSnapshot, EngineStatus } from "../bridge/types";
import { padButtonNames } from "../vocab/inputs";
import {
  CAPTURE_ABANDONED,
  INPUT_NOT_ALLOWED,
  ONE_INPUT_ONLY,
  ONE_STICK_ONLY,
  type PadOutcome,
  PadRecorder,
  type PadRequest,
  TOO_MANY_INPUTS,
} from "./pad-recorder";

const pad = device({ id: "pad-1", touchpads: 1 });

/** A status with the named buttons held and a chord of fresh inputs at `serial`. */
function at(serial: number, held: string[], extra: Partial<EngineStatus> = {}, chord = held): Partial<EngineStatus> {
  const buttons = padButtonNames.map((name) => held.includes(name));
  return { input_serial: serial, input_chord: chord, buttons, ...extra };
}
const released = (serial: number, extra: Partial<EngineStatus> = {}) => at(serial, [], extra, []);

function run(
  request: PadRequest,
  steps: Partial<EngineStatus>[],
  options: { bound?: boolean; first?: Partial<EngineStatus>; gyro?: { activation?: string; pause_input?: string }; restart?: number[] } = {},
): PadOutcome[] {
  const base = status({ binding_capture: true, device: pad, state: "capturing", ...options.first });
  const start = snapshot({ status: base });
  const neutral = !base.buttons.some(Boolean) && base.axes.every((v) => Math.abs(v) <= 0.1);
  const recorder = new PadRecorder(request, {
    snapshot: start,
    waitingForNeutral: options.bound === true && !neutral,
    deviceId: options.bound ? pad.id : undefined,
    split: false,
    gyro: options.gyro,
  });
  return steps.map((step, i) => {
    const snap: EngineSnapshot = { ...start, status: { ...base, ...step }, restart_count: options.restart?.[i] ?? 0 };
    return recorder.onSnapshot(snap);
  });
}

const assign = (value: string): PadOutcome => ({ kind: "assign", value });
const none: PadOutcome = { kind: "none" };
const message = (text: string): PadOutcome => ({ kind: "message", message: text });
const abandon: PadOutcome = { kind: "abandon", message: CAPTURE_ABANDONED };

describe("controller capture", () => {
  it.each<[string, PadRequest, Partial<EngineStatus>[], PadOutcome[], Parameters<typeof run>[2]?]>([
    ["an action chord is assigned once nothing of it is held", { }, [at(1, ["south"]), at(2, ["south", "east"]), released(3)], [none, none, assign("south+east")]],
    ["the last input stands in for an empty chord", {}, [{ input_serial: 1, input_chord: [], last_input: "left_trigger" }], [assign("left_trigger")]],
    ["an input older than the start is ignored", {}, [at(0, ["south"], {}, ["south"]), released(0)], [none, none], { first: { input_serial: 0 } }],
    ["more than four inputs", {}, [at(1, ["south", "east", "west", "north", "back"])], [message(TOO_MANY_INPUTS)]],
    ["a bound capture waits for neutral before collecting", { gyroField: "activation" }, [at(5, ["south"]), released(6), at(7, ["west"]), released(8)], [none, none, none, assign("west")], { bound: true, first: at(4, ["south"]) }],
    ["a stick held past 0.25 is not neutral", { gyroField: "activation" }, [at(1, ["north"]), released(2, { axes: [0.3, 0, 0, 0, 0, 0] }), released(3)], [none, none, assign("north")], { bound: true }],
    ["gyro field: two inputs at once", { gyroField: "activation" }, [at(1, ["south", "east"]), released(2)], [none, { kind: "issue", issue: "multiple" }], { bound: true }],
    ["gyro field: the other switch's input", { gyroField: "activation" }, [at(1, ["east"]), released(2)], [none, { kind: "issue", issue: "duplicate" }], { bound: true, gyro: { pause_input: "east" } }],
    ["gyro field: pause input against activation", { gyroField: "pause_input" }, [at(1, ["east"]), released(2), at(3, ["west"]), released(4)], [none, { kind: "issue", issue: "duplicate" }, none, assign("west")], { bound: true, gyro: { activation: "east" } }],
    ["whole stick", { wholeStick: true, control: true }, [at(1, [], { axes: [0.9, 0, 0, 0, 0, 0] }, ["left_stick_right"]), released(2)], [none, assign("left_stick")], { bound: true }],
    ["whole stick: both sticks", { wholeStick: true, control: true }, [at(1, [], { axes: [0.9, 0, 0, 0.9, 0, 0] }, ["left_stick_right", "right_stick_down"]), released(2)], [none, message(ONE_STICK_ONLY)], { bound: true }],
    ["allowed inputs: one allowed", { allowedInputs: ["south", "east"], control: true }, [at(1, ["east"]), released(2)], [none, assign("east")], { bound: true }],
    ["allowed inputs: not in the list", { allowedInputs: ["south"], control: true }, [at(1, ["west"]), released(2)], [none, message(INPUT_NOT_ALLOWED)], { bound: true }],
    ["allowed inputs: two at once", { allowedInputs: ["south", "west"], control: true }, [at(1, ["south", "west"]), released(2)], [none, message(ONE_INPUT_ONLY)], { bound: true }],
    [
      "outer ring: a smaller chord does not replace a larger one; touches cleaned",
      { outerRing: true },
      [
        { pad_outer_capture: { serial: 3, chord: ["left_stick_outer_up", "left_stick_outer_left", "touchpad", "touch1"] }, stick_regions: ["outer", "center"] },
        { pad_outer_capture: { serial: 4, chord: ["left_stick_outer_up"] }, stick_regions: ["outer", "center"] },
        { pad_outer_capture: { serial: 4, chord: [] }, stick_regions: ["center", "center"] },
      ],
      [none, none, assign("left_stick_outer_up+left_stick_outer_left+touchpad")],
      { bound: true, first: { pad_outer_capture: { serial: 2, chord: ["left_stick_outer_down"] } } },
    ],
    ["abandoned when the engine leaves binding capture", { gyroField: "activation" }, [released(1, { binding_capture: false })], [abandon], { bound: true }],
    ["abandoned when the controller changes", { gyroField: "activation" }, [released(1, { device: device({ id: "other" }) })], [abandon], { bound: true }],
    ["abandoned when the engine restarts", { gyroField: "activation" }, [released(1), released(2)], [none, abandon], { bound: true, restart: [0, 1] }],
    ["any capture abandoned on a fault", {}, [released(1, { state: "faulted" })], [abandon]],
    ["any capture abandoned when calibration starts", {}, [released(1, { state: "calibrating" })], [abandon]],
    ["abandoned when the device vanishes with inputs collected", {}, [at(1, ["south"]), at(1, ["south"], { device: null })], [none, abandon]],
  ])("%s", (_, request, steps, expected, options) => {
    expect(run(request, steps, options)).toEqual(expected);
  });
});
