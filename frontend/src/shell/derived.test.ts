import { describe, expect, it } from "vitest";
import { device, entry, snapshot, status, workspace } from "../../e2e/fake/fixtures";
import type { EngineState, ProfileEntry } from "../bridge/types";
import { draftFlags, engineActive, errorToastHeldBack, initialDevicePath, type OpenDialogs, outputState, usableControllerCount } from "./derived";

const pad = (path: string, extra = {}) => device({ id: path, path, ...extra });

describe("device choice", () => {
  it.each([
    ["the settings' controller", "hid#stored", [pad("hid#a"), pad("hid#b")], "hid#stored"],
    ["an XInput slot in any case is replaced", "XInput#1", [pad("hid#a")], "hid#a"],
    ["a listed virtual device is replaced", "hid#v", [pad("hid#v", { origin: "virtual" }), pad("hid#a")], "hid#a"],
    ["the only usable physical gamepad", "", [pad("hid#a"), pad("hid#v", { origin: "virtual" }), pad("hid#k", { gamepad: false })], "hid#a"],
    ["one of two has a gyroscope", "", [pad("hid#a", { gyro: false }), pad("hid#b")], "hid#b"],
    ["two with gyroscopes: none", "", [pad("hid#a"), pad("hid#b")], ""],
    ["failed to open is not usable", "", [pad("hid#a", { open_error: "busy" }), pad("hid#b", { gyro: false })], "hid#b"],
    ["without a path", "", [pad("", {}), pad("hid#b", { origin: "unknown" })], ""],
  ])("%s", (_, stored, devices, expected) => {
    expect(initialDevicePath({ device_path: stored }, snapshot({ devices }))).toBe(expected);
  });
});

describe("engine state", () => {
  const states: [EngineState, boolean][] = [
    ["idle", false], ["running", true], ["observing", true], ["waiting", true],
    ["preparing_output", true], ["calibrating", true], ["capturing", true],
    ["capture_release", true], ["navigating", false], ["faulted", false],
  ];
  it.each(states)("%s active: %s", (state, active) => {
    expect(engineActive(status({ state }))).toBe(active);
    expect(engineActive(status({ state, ui_navigation: true }))).toBe(false);
  });

  it("has no active engine without a status", () => {
    expect(engineActive(undefined)).toBe(false);
  });

  it.each([
    [{ state: "preparing_output" as const }, "preparing"],
    [{ state: "waiting" as const }, "waiting"],
    [{ state: "running" as const, emitting: true }, "on"],
    [{ state: "capturing" as const, emitting: false }, "paused"],
    [{ state: "observing" as const }, "stopped"],
  ])("output state of %j is %s", (changes, expected) => {
    expect(outputState(status(changes))).toBe(expected);
  });

  it("counts usable controllers", () => {
    const devices = [pad("a"), pad("b", { origin: "virtual" }), pad("c", { open_error: "x" }), pad("d", { gamepad: false }), pad("e")];
    expect(usableControllerCount(snapshot({ devices }))).toBe(2);
  });
});

describe("draft flags", () => {
  const stored = entry("shooter", "射击游戏");
  const edited: ProfileEntry = { ...stored, profile: { ...stored.profile, name: "改名" } };
  const unbound: ProfileEntry = { ...stored, profile: { ...stored.profile, actions: [{ input: "", output: "key:A" }] } };
  const unboundLayer: ProfileEntry = {
    ...edited,
    profile: { ...edited.profile, layers: [{ id: "l1", actions: [{ input: " ", output: "key:B" }] }] },
  };
  const ws = workspace({ profiles: [stored, entry("racing", "赛车游戏")], settings: { selected_profile: "shooter" } });
  const running = snapshot({ status: status({ state: "running", emitting: true, profile_id: "racing" }) });
  const idle = snapshot();

  it.each([
    ["clean and selected", stored, idle, undefined, { dirty: false, pending: false, needsBinding: false, canSave: false, canApply: false }],
    ["edited", edited, idle, undefined, { dirty: true, pending: true, needsBinding: false, canSave: true, canApply: true }],
    ["clean but another profile runs", stored, running, undefined, { dirty: false, pending: true, canSave: false, canApply: true }],
    ["clean, running, last apply failed", { ...stored, id: "racing", profile: ws.profiles[1]!.profile }, running, "racing", { dirty: false, pending: true, canApply: true }],
    ["clean, idle, last apply failed", stored, idle, "shooter", { dirty: false, pending: false, canApply: false }],
    ["an action without input", unbound, idle, undefined, { dirty: true, needsBinding: true, canSave: false, canApply: false }],
    ["a layer action without input", unboundLayer, idle, undefined, { needsBinding: true, canSave: false }],
    ["no draft", undefined, idle, undefined, { dirty: false, pending: false, canSave: false, canApply: false }],
  ])("%s", (_, draft, snap, applyFailedId, expected) => {
    expect(draftFlags({ workspace: ws, snapshot: snap, draft, applyFailedId })).toMatchObject(expected);
  });
});

describe("error toasts over dialogs", () => {
  const none: OpenDialogs = { actionEditor: false, batchFill: false };
  it.each<[string, OpenDialogs, boolean]>([
    ["no dialog", none, false],
    ["the new profile dialog", { ...none, dialog: { kind: "library", view: { kind: "new" } } }, true],
    ["the delete confirmation", { ...none, dialog: { kind: "library", view: { kind: "delete", id: "p" } } }, true],
    ["the action editor", { ...none, actionEditor: true }, true],
    ["the batch fill", { ...none, batchFill: true }, true],
    ["the discard question, which has no error line", { ...none, dialog: { kind: "discard", targetId: "p" } }, false],
    ["the share dialog", { ...none, dialog: { kind: "library", view: { kind: "share" } } }, false],
  ])("%s", (_, open, held) => {
    expect(errorToastHeldBack(true, open)).toBe(held);
    expect(errorToastHeldBack(false, open)).toBe(false);
  });
});
