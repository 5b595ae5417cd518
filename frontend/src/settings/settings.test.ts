import { afterEach, describe, expect, it, vi } from "vitest";
import type { ComponentKind, ComponentStatusRecord } from "../bridge/types";
import { componentPlan } from "../shell/components";
import { type ComponentOpsHost, type InstallReply, INSTALL_NOT_DETECTED, installComponents, parseRate, uninstallComponent, windowsRemovalResult } from "./components-ops";
import { BLOCK_BUSY, BLOCK_CAPTURE, BLOCK_DIRTY, type CheckResult, installBlock, transferText, UpdateController, updateSource } from "./update";

describe("update source and transfer", () => {
  it.each([
    [{}, "en", "github"],
    [{}, "zh-CN", "sealos"],
    [{ update_source: null }, "en", "github"],
    [{ update_source: "sealos" }, "en", "sealos"],
    [undefined, "en", undefined],
  ])("picks the source of %j in %s", (settings, language, source) => {
    expect(updateSource(settings as never, language)).toBe(source);
  });

  it.each([
    [{ received: 512, total: 1024 }, "正在下载更新…", "50%"],
    [{ received: 2048, total: 1024 }, "正在验证更新包…", "100%"],
    [{ received: 5 * 1024 * 1024 + 200_000 }, "正在下载更新…", "5.2 MB"],
    [{ received: 1024, total: null }, "正在下载更新…", "0.0 MB"],
  ])("shows %j", (transfer, label, amount) => {
    expect(transferText(transfer)).toMatchObject({ label, amount });
  });

  it.each([
    [{ dirty: true, captureOrCalibration: true, busy: true }, BLOCK_DIRTY],
    [{ dirty: false, captureOrCalibration: true, busy: true }, BLOCK_CAPTURE],
    [{ dirty: false, captureOrCalibration: false, busy: true }, BLOCK_BUSY],
    [{ dirty: false, captureOrCalibration: false, busy: false }, undefined],
  ])("blocks the install for %j", (state, reason) => {
    expect(installBlock(state)).toBe(reason);
  });
});

describe("update controller", () => {
  afterEach(() => vi.useRealTimers());

  function setup(results: Record<string, CheckResult> = {}) {
    const calls: string[] = [];
    const checks: { source: string; resolve: (r: CheckResult) => void; reject: (e: Error) => void }[] = [];
    const c = new UpdateController({
      hasBridge: () => true,
      check: (source) => {
        calls.push(`check ${source}`);
        if (results[source]) return Promise.resolve(results[source]);
        return new Promise((resolve, reject) => checks.push({ source, resolve, reject }));
      },
      download: async (source, version, progress) => {
        calls.push(`download ${source} ${version}`);
        progress({ received: 10, total: 20 });
      },
      install: async () => {
        calls.push("install");
        throw new Error("安装程序无法启动");
      },
      changed: () => undefined,
    });
    return { c, calls, checks };
  }

  it("checks 2,500 ms after the source is first known, and at once on a change", async () => {
    vi.useFakeTimers();
    const { c, calls, checks } = setup();
    c.setSource("github");
    await vi.advanceTimersByTimeAsync(2499);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["check github"]);
    c.setSource("sealos");
    expect(c.state.activity).toBe("none");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["check github", "check sealos"]);
    // The older generation's answer arrives late and is dropped.
    checks[0]!.resolve({ state: "available", mode: "installer", version: "9.9.9" });
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.result).toBeUndefined();
    checks[1]!.resolve({ state: "current", mode: "installer" });
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.result?.state).toBe("current");
    c.setSource("sealos");
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(2);
  });

  it("downloads with progress, and a failed install returns to ready", async () => {
    vi.useFakeTimers();
    const { c, calls } = setup({ github: { state: "available", mode: "portable", version: "1.2.0", notes: "修复" } });
    c.setSource("github");
    await vi.advanceTimersByTimeAsync(2500);
    await c.download();
    expect(c.state).toMatchObject({ activity: "ready", transfer: { received: 10, total: 20 } });
    await c.install();
    expect(c.state).toMatchObject({ activity: "ready", error: "安装程序无法启动" });
    expect(calls).toEqual(["check github", "download github 1.2.0", "install"]);
  });

  it("keeps a development build's result and never downloads without a release", async () => {
    vi.useFakeTimers();
    const { c, calls } = setup({ sealos: { state: "current", mode: "development" } });
    c.setSource("sealos");
    await vi.advanceTimersByTimeAsync(2500);
    expect(c.state.result?.mode).toBe("development");
    await c.download();
    expect(calls).toEqual(["check sealos"]);
  });
});

describe("component operations", () => {
  function host(statuses: (Partial<Record<ComponentKind, string>> & { methods?: Record<string, string> })[], replies: InstallReply[]) {
    const calls: string[] = [];
    const pending = new Set<ComponentKind>();
    const h: ComponentOpsHost = {
      refresh: async () => {
        const next = statuses.length > 1 ? statuses.shift()! : statuses[0]!;
        calls.push("refresh");
        const record: ComponentStatusRecord = { uninstallMethods: next.methods ?? {} };
        for (const k of ["hidmaestro", "hidhide", "vigem", "usbip"] as const) if (next[k]) record[k] = { status: next[k]! };
        return record;
      },
      install: async (kind) => (calls.push(`install ${kind}`), replies.shift()!),
      uninstall: async (kind, method) => (calls.push(`uninstall ${kind} ${method}`), replies.shift()!),
      pending: (kind) => pending.has(kind),
      markPending: (kind) => pending.add(kind),
      guideSeen: () => calls.push("seen"),
    };
    return { h, calls, pending };
  }
  const ok = { rebootRequired: false, cancelled: false };

  it("marks a reboot as pending and skips what is not missing", async () => {
    const { h, calls, pending } = host(
      [{ hidmaestro: "missing", hidhide: "running" }, { hidmaestro: "running", hidhide: "running" }],
      [{ rebootRequired: true, cancelled: false }],
    );
    await expect(installComponents(["hidmaestro", "hidhide"], h)).resolves.toEqual({ text: "安装完成，请重启 Windows 后使用" });
    expect(calls).toEqual(["refresh", "install hidmaestro", "refresh", "refresh"]);
    expect([...pending]).toEqual(["hidmaestro"]);
    expect(componentPlan({}, "none", { hidmaestro: { status: "running" }, hidhide: { status: "running" } }, pending).items[0]?.status).toBe("restart_required");
  });

  it("ends on a cancelled install", async () => {
    const { h } = host([{ vigem: "missing" }], [{ rebootRequired: false, cancelled: true }]);
    await expect(installComponents(["vigem", "usbip"], h)).resolves.toEqual({ text: "已取消安装" });
  });

  it("fails when the component is still missing", async () => {
    const { h, calls } = host([{ vigem: "missing" }], [ok]);
    await expect(installComponents(["vigem"], h)).rejects.toThrow(INSTALL_NOT_DETECTED);
    expect(calls).toEqual(["refresh", "install vigem", "refresh", "refresh"]);
  });

  it.each([
    ["the Windows app list", "windows", [{ vigem: "running" }], ok, "在 Windows「已安装的应用」中找到 ViGEm Bus Driver 并卸载。返回此页会重新检测。", false],
    ["a cancelled removal", "cli", [{ vigem: "running" }], { rebootRequired: false, cancelled: true }, "已取消卸载 ViGEmBus", false],
    ["a reboot", "cli", [{ vigem: "running" }], { rebootRequired: true, cancelled: false }, "请重启 Windows 以完成 ViGEmBus 的卸载。", true],
    ["restart_required after", "cli", [{ vigem: "restart_required" }], ok, "请重启 Windows 以完成 ViGEmBus 的卸载。", true],
    ["a clean removal", "cli", [{ vigem: "missing" }], ok, "已卸载 ViGEmBus", false],
    ["an unknown status", "cli", [{ vigem: "unknown" }], ok, Error("卸载程序已结束，但未能确认组件状态。请重新检测。"), false],
    ["no status", "cli", [{}], ok, Error("卸载程序已结束，但未能确认组件状态。请重新检测。"), false],
    ["a remaining component", "cli", [{ vigem: "running" }], ok, Error("卸载程序已结束，但仍检测到 ViGEmBus。请重启 Windows 后重新检测。"), false],
    ["a remaining method", "cli", [{ vigem: "missing", methods: { vigem: "cli" } }], ok, Error("卸载程序已结束，但仍检测到 ViGEmBus。请重启 Windows 后重新检测。"), false],
  ] as const)("uninstalls through %s", async (_, method, statuses, reply, expected, pendingAfter) => {
    const { h, pending } = host([...statuses], [reply]);
    const run = uninstallComponent("vigem", method, h);
    if (expected instanceof Error) await expect(run).rejects.toThrow(expected.message);
    else await expect(run).resolves.toMatchObject({ text: expected });
    expect(pending.has("vigem")).toBe(pendingAfter);
  });

  it("settles a wait for the Windows app list", () => {
    expect(windowsRemovalResult("hidhide", { hidhide: { status: "running" }, uninstallMethods: { hidhide: "windows" } })).toBeUndefined();
    expect(windowsRemovalResult("hidhide", { hidhide: { status: "restart_required" } })).toEqual({ text: "请重启 Windows 以完成 HidHide 的卸载。", pending: true });
    expect(windowsRemovalResult("hidhide", { hidhide: { status: "missing" }, uninstallMethods: {} })).toEqual({ text: "已卸载 HidHide", pending: false });
  });

  it.each([["60", 60], ["4000", 4000], ["59", undefined], ["4001", undefined], ["500.5", undefined], ["", undefined]])("reads the rate %s", (text, rate) => {
    expect(parseRate(text)).toBe(rate);
  });
});
