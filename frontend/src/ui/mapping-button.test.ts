import { describe, expect, it } from "vitest";
import { status } from "../../e2e/fake/fixtures";
import type { EngineStatus } from "../bridge/types";
import { mappingButton } from "./mapping-button";

describe("the mapping button", () => {
  const mapping = { emitting: true, output_backend: "hid_maestro" };
  const paused = { emitting: false, output_backend: "hid_maestro" };
  it.each<[string, Partial<EngineStatus> | undefined, string, boolean]>([
    ["no status", undefined, "启动映射", false],
    ["idle", { state: "idle" }, "启动映射", false],
    ["preparing output", { state: "preparing_output" }, "取消启动", true],
    ["waiting for the controller", { state: "waiting" }, "取消等待", true],
    ["mapping", { state: "running", ...mapping }, "停止映射", true],
    // Recording keys or calibrating pauses the output; the mapping goes on and resumes after.
    ["recording during a mapping", { state: "capturing", ...paused }, "停止映射", true],
    ["releasing the controller after recording", { state: "capture_release", ...paused }, "停止映射", true],
    ["calibrating during a mapping", { state: "calibrating", ...paused }, "停止映射", true],
    // Observing has no outputs: recording from it starts nothing that could be stopped.
    ["recording while observing", { state: "capturing", emitting: false, output_backend: null }, "启动映射", false],
    ["observing", { state: "observing", emitting: false }, "启动映射", false],
    // Outputs still named after the session stopped count for nothing.
    ["a stopped engine naming a backend", { state: "idle", emitting: false, output_backend: "legacy" }, "启动映射", false],
    ["controller navigation over a mapping", { state: "navigating", ui_navigation: true, ...paused }, "启动映射", false],
  ])("%s", (_, changes, label, stops) => {
    expect(mappingButton(changes && status(changes))).toEqual({ label, stops });
  });
});
