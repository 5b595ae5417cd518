import { describe, expect, it } from "vitest";
import type { ComponentKind, ComponentStatusRecord } from "../bridge/types";
import { componentPlan } from "../shell/components";
import { guideText, noticeText } from "./notice";

const record = (statuses: Partial<Record<ComponentKind, string>>): ComponentStatusRecord =>
  Object.fromEntries(Object.entries(statuses).map(([k, status]) => [k, { status }]));

describe("component notice and guide per plan state", () => {
  const keyboardOnly = { output_backend: "hid_maestro", auto_hide: true };
  const plan = (statuses: ComponentStatusRecord | undefined, pending: ComponentKind[] = [], settings: object = keyboardOnly, target = "none") =>
    componentPlan(settings as never, target, statuses, new Set(pending));

  it.each([
    ["nothing needed", plan(record({}), [], { output_backend: "legacy", auto_hide: false }), undefined, false,
      undefined, "所需组件已就绪", "当前输出方式无需额外安装组件，可以继续检查手柄输入和配置。"],
    ["ready", plan(record({ hidmaestro: "running", hidhide: "running" })), undefined, false,
      undefined, "所需组件已就绪", "组件已就绪。连接手柄、选择配置后，可以启动映射。"],
    ["installable", plan(record({ hidmaestro: "missing", hidhide: "running" })), undefined, false,
      { title: "开始映射前，请先准备组件", text: "待处理：HIDMaestro" }, "先准备组件，再开始映射",
      "点击一键安装后，按 Windows 提示授权，软件会依次安装并检测所需组件。需要重启时会提示；取消授权后可以稍后继续。"],
    ["blocked", plan(record({ hidmaestro: "incompatible", hidhide: "stopped" })), undefined, false,
      { title: "开始映射前，请先准备组件", text: "待处理：HIDMaestro、HidHide" }, "先准备组件，再开始映射", undefined],
    ["a check error", plan(undefined), "无法查询组件", false,
      { title: "开始映射前，请先准备组件", text: "组件检测未完成，请重新检测或查看组件设置。" }, "先准备组件，再开始映射", undefined],
    ["not checked yet", plan(undefined), undefined, false,
      { title: "正在检查所需组件…", text: "根据当前配置检查输出和隐藏手柄所需的组件。" }, "先准备组件，再开始映射", undefined],
    ["a restart pending", plan(record({ hidmaestro: "running", hidhide: "running" }), ["hidhide"]), undefined, true,
      { title: "组件变更需要重启 Windows", text: "重启电脑后再打开 Pivora，完成组件检测。" }, "先准备组件，再开始映射", undefined],
  ])("%s", (_, p, error, pending, notice, heading, note) => {
    expect(noticeText(p, error, pending)).toEqual(notice);
    expect(guideText(p)).toEqual({ heading, note });
  });

  it.each([
    ["legacy with Xbox 360", { output_backend: "legacy", auto_hide: true }, "xbox_360", ["hidhide", "vigem"]],
    ["DualSense", { output_backend: "hid_maestro", gamepad_backend: "vigem" }, "dualsense", ["hidmaestro", "hidhide", "usbip"]],
    ["HID gamepads", { output_backend: "hid_maestro", gamepad_backend: "hid_maestro", auto_hide: false }, "xbox_360", ["hidmaestro"]],
  ])("plans %s", (_, settings, target, kinds) => {
    expect(plan(record({}), [], settings, target).items.map((i) => i.kind)).toEqual(kinds);
  });
});
