import { describe, expect, it } from "vitest";
import { entry, workspace } from "../../e2e/fake/fixtures";
import type { ComponentKind, ProfileEntry } from "../bridge/types";
import { componentPlan } from "./components";
import { applySaveResult, mergeCalibratedDraft } from "./merge";
import { OperationRunner, WAIT_FOR_OPERATION } from "./runner";

describe("component plan", () => {
  const all = (status: string) => ({
    hidmaestro: { status }, hidhide: { status }, vigem: { status }, usbip: { status },
  });
  const kinds = (items: { kind: string }[]) => items.map((i) => i.kind);

  it.each([
    ["defaults, no virtual pad", {}, "none", all("running"), [], { items: ["hidmaestro", "hidhide"], ready: true }],
    ["legacy backend, Xbox 360", { output_backend: "legacy" }, "xbox_360", all("running"), [], { items: ["hidhide", "vigem"] }],
    ["auto-hide off", { auto_hide: false }, "none", all("running"), [], { items: ["hidmaestro"] }],
    ["DualSense needs usbip, never ViGEm", {}, "dualsense", all("running"), [], { items: ["hidmaestro", "hidhide", "usbip"] }],
    ["HID pads on the HIDMaestro backend", { gamepad_backend: "hid_maestro" }, "xbox_360", all("running"), [], { items: ["hidmaestro", "hidhide"] }],
    ["missing is blocking and installable", {}, "xbox_360", { ...all("running"), vigem: { status: "missing" } }, [], { issues: ["vigem"], blocking: ["vigem"], installable: ["vigem"], ready: false }],
    ["stopped is an issue, not blocking", {}, "none", { ...all("running"), hidhide: { status: "stopped" } }, [], { issues: ["hidhide"], blocking: [], ready: false }],
    ["a pending restart overrides running", {}, "none", all("running"), ["hidhide"], { issues: ["hidhide"], blocking: ["hidhide"], installable: [] }],
    ["unknown statuses", {}, "none", undefined, [], { issues: ["hidmaestro", "hidhide"], blocking: [], checked: false }],
  ] as const)("%s", (_, settings, target, statuses, pending, expected) => {
    const plan = componentPlan(settings, target, statuses, new Set<ComponentKind>(pending));
    const shown = {
      items: kinds(plan.items), issues: kinds(plan.issues), blocking: kinds(plan.blocking),
      installable: kinds(plan.installable), checked: plan.checked, ready: plan.ready,
    };
    expect(shown).toMatchObject(expected);
  });
});

describe("calibration saved merge", () => {
  const stored = entry("p", "P");
  const withGyro = (base: ProfileEntry, gyro: object): ProfileEntry => ({
    ...base,
    profile: { ...base.profile, gyro: { ...base.profile.gyro, ...gyro } },
  });
  const saved = withGyro(stored, {
    counts_per_degree: 20,
    right_stick_curve: { enabled: true, model: "power", points: [[0.5, 0.4]], extra: 1 },
  });
  const renamed = { ...stored, profile: { ...stored.profile, name: "编辑过" } };

  it.each([
    ["an unedited draft becomes the saved entry", stored, saved],
    ["edits stay, calibrated values come in", renamed, { ...withGyro(renamed, { counts_per_degree: 20, right_stick_curve: { enabled: true, model: "power", points: [[0.5, 0.4]], extra: 1 } }) }],
    ["a draft that changed the calibrated value keeps it", withGyro(renamed, { counts_per_degree: 7 }), withGyro(renamed, { counts_per_degree: 7, right_stick_curve: { enabled: true, model: "power", points: [[0.5, 0.4]], extra: 1 } })],
    ["another output takes no counts", withGyro(renamed, { output: "stick" }), withGyro(renamed, { output: "stick", right_stick_curve: { enabled: true, model: "power", points: [[0.5, 0.4]], extra: 1 } })],
    ["an edited curve is kept", withGyro(renamed, { right_stick_curve: { enabled: true, model: "linear", points: [] } }), withGyro(renamed, { counts_per_degree: 20, right_stick_curve: { enabled: true, model: "linear", points: [] } })],
    ["another profile is left alone", entry("q", "Q"), entry("q", "Q")],
  ])("%s", (_, draft, expected) => {
    expect(mergeCalibratedDraft(draft, draft.id === "p" ? stored : entry("q", "Q"), saved)).toEqual(expected);
  });

  it("keeps draft-only curve members under the saved curve", () => {
    const draft = withGyro(renamed, { right_stick_curve: { enabled: false, model: "linear", points: [], own: 3 } });
    const base = withGyro(stored, { right_stick_curve: { enabled: false, model: "linear", points: [], own: 2 } });
    const merged = mergeCalibratedDraft(draft, base, saved);
    expect(merged?.profile.gyro?.right_stick_curve).toEqual({ enabled: true, model: "power", points: [[0.5, 0.4]], extra: 1, own: 3 });
  });
});

describe("save-result step", () => {
  const ws = workspace();
  const saved = entry("shooter", "新名字");
  it.each([
    ["applied", undefined, { applied: true, warning: null }, undefined, "配置已保存并应用", false],
    ["stored only", undefined, { applied: false, warning: null }, undefined, "配置已保存", false],
    ["apply failed", undefined, { applied: false, warning: "引擎未响应" }, "shooter", "配置已保存，应用失败：引擎未响应", true],
    ["a clean save clears this entry's failure", "shooter", { applied: true, warning: null }, undefined, "配置已保存并应用", false],
    ["another entry's failure stays", "racing", { applied: false, warning: null }, "racing", "配置已保存", false],
  ])("%s", (_, failedBefore, reply, failedAfter, text, error) => {
    const step = applySaveResult(ws, failedBefore, { entry: saved, ...reply });
    expect(step.applyFailedId).toBe(failedAfter);
    expect(step.toast).toEqual({ text, error });
    expect(step.workspace.profiles[0]).toEqual(saved);
    expect(step.workspace.profiles).toHaveLength(2);
  });
});

describe("operation runner", () => {
  const host = () => {
    const log: string[] = [];
    return { log, host: { setBusy: (b: boolean) => log.push(`busy ${b}`), toast: (t: string, e: boolean) => log.push(`${e ? "error" : "toast"} ${t}`) } };
  };

  it("drops a second operation, or refuses it to a caller that reports failures", async () => {
    const { log, host: h } = host();
    const runner = new OperationRunner(h);
    let release!: () => void;
    const first = runner.run(() => new Promise<string>((resolve) => (release = () => resolve("done"))), { success: "好了" });
    expect(await runner.run(async () => "second")).toBeUndefined();
    await expect(runner.run(async () => "third", { reportToCaller: true })).rejects.toThrow(WAIT_FOR_OPERATION);
    release();
    expect(await first).toBe("done");
    expect(log).toEqual(["busy true", "toast 好了", "busy false"]);
  });

  it("toasts a failure, or throws it back to the caller, and clears busy either way", async () => {
    const { log, host: h } = host();
    const runner = new OperationRunner(h);
    await runner.run(() => Promise.reject("引擎操作失败"));
    await expect(runner.run(() => Promise.reject(new Error("名称无效")), { reportToCaller: true })).rejects.toThrow("名称无效");
    expect(log).toEqual(["busy true", "error 引擎操作失败", "busy false", "busy true", "busy false"]);
    expect(runner.busy).toBe(false);
  });
});
