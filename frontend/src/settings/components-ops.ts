// Installing and removing the outside components: the order of checks around each command and
// the result each route reports.
import type { ComponentKind, ComponentStatusRecord } from "../bridge/types";

export const COMPONENT_NAMES: Record<ComponentKind, string> = {
  hidmaestro: "HIDMaestro",
  hidhide: "HidHide",
  vigem: "ViGEmBus",
  usbip: "usbip-win2",
};
export const APP_LIST_NAMES: Record<ComponentKind, string> = {
  hidmaestro: "HIDMaestro",
  hidhide: "HidHide",
  vigem: "ViGEm Bus Driver",
  usbip: "USBip",
};
export const COMPONENT_ORDER: ComponentKind[] = ["hidmaestro", "hidhide", "vigem", "usbip"];

export const STATUS_LABELS: Record<string, string> = {
  running: "已就绪",
  missing: "未安装",
  stopped: "已安装 · 待启动",
  unknown: "状态未知",
  restart_required: "等待重启",
  unsupported: "不支持",
  partial: "安装不完整",
  incompatible: "版本不匹配",
  unavailable: "未检测到可用主控制器",
  configuration: "需要调整设置",
  busy: "暂时被占用",
  pending: "正在准备自动隐藏",
  permission_denied: "访问受限",
  control_unavailable: "驱动接口不可用",
};

export const INSTALL_NOT_DETECTED = "安装已结束，但尚未检测到组件。请重新检测，或查看数据目录中的安装日志。";

export interface InstallReply {
  rebootRequired: boolean;
  cancelled: boolean;
}

export interface ComponentOpsHost {
  refresh(): Promise<ComponentStatusRecord | undefined>;
  install(kind: ComponentKind): Promise<InstallReply>;
  uninstall(kind: ComponentKind, method: string): Promise<InstallReply>;
  pending(kind: ComponentKind): boolean;
  markPending(kind: ComponentKind): void;
  guideSeen(): void;
}

export interface OpResult {
  text: string;
  /** A removal through the Windows app list: the page waits for this component. */
  waitFor?: ComponentKind;
}

const statusOf = (record: ComponentStatusRecord | undefined, kind: ComponentKind) => record?.[kind]?.status;
const methodOf = (record: ComponentStatusRecord | undefined, kind: ComponentKind) =>
  (record?.uninstallMethods as Record<string, string> | undefined)?.[kind];

/** Installs each missing kind in order; resolves with the result text, rejects with the failure. */
export async function installComponents(kinds: readonly ComponentKind[], host: ComponentOpsHost): Promise<OpResult> {
  let reboot = kinds.some((kind) => host.pending(kind));
  try {
    for (const kind of kinds) {
      if (host.pending(kind)) continue;
      if (statusOf(await host.refresh(), kind) !== "missing") continue;
      const reply = await host.install(kind);
      if (reply.rebootRequired) {
        host.markPending(kind);
        reboot = true;
      }
      const after = await host.refresh();
      if (reply.cancelled) return { text: "已取消安装" };
      if (!reply.rebootRequired && statusOf(after, kind) === "missing") throw new Error(INSTALL_NOT_DETECTED);
    }
  } catch (error) {
    await host.refresh().catch(() => undefined);
    throw error;
  }
  return { text: reboot ? "安装完成，请重启 Windows 后使用" : "组件安装步骤已完成，检测结果已更新。" };
}

export async function uninstallComponent(kind: ComponentKind, method: string, host: ComponentOpsHost): Promise<OpResult> {
  const name = COMPONENT_NAMES[kind];
  const reply = await host.uninstall(kind, method);
  if (reply.cancelled) return { text: `已取消卸载 ${name}` };
  host.guideSeen();
  if (method === "windows") {
    return { text: `在 Windows「已安装的应用」中找到 ${APP_LIST_NAMES[kind]} 并卸载。返回此页会重新检测。`, waitFor: kind };
  }
  const restart = `请重启 Windows 以完成 ${name} 的卸载。`;
  if (reply.rebootRequired) {
    host.markPending(kind);
    return { text: restart };
  }
  const record = await host.refresh();
  const status = statusOf(record, kind);
  if (status === "restart_required") {
    host.markPending(kind);
    return { text: restart };
  }
  if (status === undefined || status === "unknown") throw new Error("卸载程序已结束，但未能确认组件状态。请重新检测。");
  if (status !== "missing" || methodOf(record, kind)) throw new Error(`卸载程序已结束，但仍检测到 ${name}。请重启 Windows 后重新检测。`);
  return { text: `已卸载 ${name}` };
}

/** While waiting for a removal in the Windows app list: the result once a refresh settles it. */
export function windowsRemovalResult(kind: ComponentKind, record: ComponentStatusRecord | undefined): { text: string; pending: boolean } | undefined {
  const status = statusOf(record, kind);
  const name = COMPONENT_NAMES[kind];
  if (status === "restart_required") return { text: `请重启 Windows 以完成 ${name} 的卸载。`, pending: true };
  if (status === "missing" && !methodOf(record, kind)) return { text: `已卸载 ${name}`, pending: false };
  return undefined;
}

/** An I/O rate as entered: a whole number of 60 to 4000 Hz, else undefined. */
export function parseRate(text: string): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= 60 && n <= 4000 ? n : undefined;
}
