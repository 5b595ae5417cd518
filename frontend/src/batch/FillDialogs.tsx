// The main window's fill dialog "批量填键", and the dialog shown while the binding window fills.
import { useControllerLayout } from "../controller/layout-preference";
import { selectedDevice } from "../shell/derived";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import { BatchFill } from "./BatchFill";
import { useFillSession } from "./session";

export function FillDialogs({ store, state }: PageProps) {
  const [session, fills] = useFillSession(store);
  const device = selectedDevice(state.snapshot, state.devicePath);
  const layout = useControllerLayout(device);
  if (session.floating) {
    return (
      <Dialog
        title="正在悬浮窗中填键"
        description="小窗已置顶。切到游戏键位页，在小窗里点「新增动作」开始录键。"
        onClose={() => void fills.closeFloating()}
        actions={
          <>
            <button type="button" className="button" onClick={() => void fills.closeFloating()}>
              关闭悬浮窗
            </button>
            <button type="button" className="button primary" onClick={() => void fills.showFloating()}>
              显示悬浮窗
            </button>
          </>
        }
      >
        <p className="preview-name" translate="no">
          {session.floating.scope.profileName}
        </p>
      </Dialog>
    );
  }
  const fill = session.fill;
  if (!fill || !store.bridge) return null;
  const status = state.snapshot?.status;
  const split = (device?.touchpads ?? 0) >= 2;
  // The dialog's own action row holds the fill's buttons: the body scrolls a long table between the
  // heading and the buttons, and never under them.
  return (
    <BatchFill
      bridge={store.bridge}
      scope={fill.scope}
      progress={fill.progress}
      onProgress={(progress) => fills.setProgress(progress)}
      floating={false}
      layout={layout}
      split={split}
      engineCapture={status?.binding_capture === true}
      busy={state.busy}
      onApply={() => void fills.apply(fill.scope, fill.progress)}
      onCancel={() => fills.cancel()}
      onOpenFloating={() => {
        fills.cancel();
        void fills.openFloating(fill.scope, fill.progress, split);
      }}
      frame={(content, actions) => (
        <Dialog
          title="批量填键"
          description="按游戏里的键位依次填写。跳过的项目保留当前输出，录入结果先留在这张表。"
          className="wide fill-dialog"
          onClose={() => fills.cancel()}
          actions={actions}
        >
          {content}
        </Dialog>
      )}
    />
  );
}
