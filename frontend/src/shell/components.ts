// Which outside components the current profile and settings need, and what stands in the way.
import type { ComponentKind, ComponentStatusRecord, Settings } from "../bridge/types";

export interface PlanItem {
  kind: ComponentKind;
  purpose: string;
  status: string;
}

export interface ComponentPlan {
  items: PlanItem[];
  issues: PlanItem[];
  blocking: PlanItem[];
  installable: PlanItem[];
  checked: boolean;
  ready: boolean;
}

const BLOCKING = new Set([
  "missing", "partial", "incompatible", "unavailable", "unsupported", "configuration",
  "permission_denied", "control_unavailable", "restart_required",
]);

export function componentPlan(
  settings: Settings | undefined,
  virtualGamepad: string | undefined,
  statuses: ComponentStatusRecord | undefined,
  pendingRestarts: ReadonlySet<ComponentKind>,
): ComponentPlan {
  const backend = settings?.output_backend ?? "hid_maestro";
  const gamepadBackend = settings?.gamepad_backend ?? "vigem";
  const target = virtualGamepad ?? "none";
  const wanted: [ComponentKind, string][] = [];
  if (backend === "hid_maestro") wanted.push(["hidmaestro", "发送键盘、鼠标和所选 HID 虚拟手柄输入。"]);
  if (settings?.auto_hide !== false) {
    wanted.push(["hidhide", "安装后由软件自动管理：开始映射时隐藏实体手柄，停止后恢复，无需手动配置。"]);
  }
  if (target === "dualsense") {
    wanted.push(["usbip", "创建支持六轴传感器直通、USB 音频与高清触觉的虚拟 DualSense。"]);
  } else if (target !== "none" && (backend === "legacy" || gamepadBackend === "vigem")) {
    wanted.push(["vigem", "创建当前配置使用的虚拟 Xbox 360 或 DualShock 4。"]);
  }
  const items = wanted.map(([kind, purpose]) => ({
    kind,
    purpose,
    status: pendingRestarts.has(kind) ? "restart_required" : (statuses?.[kind]?.status ?? "unknown"),
  }));
  const issues = items.filter((item) => item.status !== "running");
  return {
    items,
    issues,
    blocking: items.filter((item) => BLOCKING.has(item.status)),
    installable: items.filter((item) => item.status === "missing"),
    checked: statuses !== undefined,
    ready: issues.length === 0,
  };
}
