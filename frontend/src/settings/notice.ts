// What the component notice under the toolbar and the component guide say for a plan.
import { translateText } from "../i18n/translate";
import type { ComponentPlan } from "../shell/components";
import { COMPONENT_NAMES } from "./components-ops";

export interface NoticeText {
  title: string;
  text: string;
}

export function noticeText(plan: ComponentPlan, checkError: string | undefined, restartPending: boolean): NoticeText | undefined {
  if (plan.ready && !checkError && !restartPending) return undefined;
  if (restartPending) return { title: "组件变更需要重启 Windows", text: "重启电脑后再打开 Pivora，完成组件检测。" };
  if (!plan.checked && !checkError) return { title: "正在检查所需组件…", text: "根据当前配置检查输出和隐藏手柄所需的组件。" };
  return {
    title: "开始映射前，请先准备组件",
    text: checkError ? "组件检测未完成，请重新检测或查看组件设置。" : `待处理：${plan.issues.map((i) => COMPONENT_NAMES[i.kind]).join(translateText("、"))}`,
  };
}

/** The guide's heading and its closing note for the plan. */
export function guideText(plan: ComponentPlan): { heading: string; note?: string } {
  const heading = plan.ready ? "所需组件已就绪" : "先准备组件，再开始映射";
  if (plan.items.length === 0) return { heading, note: "当前输出方式无需额外安装组件，可以继续检查手柄输入和配置。" };
  if (plan.ready) return { heading, note: "组件已就绪。连接手柄、选择配置后，可以启动映射。" };
  if (plan.installable.length > 0) {
    return { heading, note: "点击一键安装后，按 Windows 提示授权，软件会依次安装并检测所需组件。需要重启时会提示；取消授权后可以稍后继续。" };
  }
  return { heading };
}
