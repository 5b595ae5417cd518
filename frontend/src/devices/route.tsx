// The devices page as the shell hands it out: loaded on demand, fed from the shell's state, with
// the overlay and sensor panels built here and every operation a call of the shell.
import { lazy, Suspense } from "react";
import { engineActive, selectedDevice } from "../shell/derived";
import type { ShellState, ShellStore } from "../shell/store";
import { OverlayPanel } from "../panels/OverlayPanel";
import { SensorPanel } from "../panels/SensorPanel";

const DevicePage = lazy(() => import("./DevicePage"));

export function DevicesRoute({ store, state }: { store: ShellStore; state: ShellState }) {
  const device = selectedDevice(state.snapshot, state.devicePath);
  const status = state.snapshot?.status;
  const bridge = store.bridge;
  return (
    <Suspense fallback={<p className="empty-note">正在载入设备状态…</p>}>
      <DevicePage
        snapshot={state.snapshot}
        devicePath={state.devicePath}
        device={device}
        active={engineActive(status)}
        busy={state.busy}
        canObserve={state.devicePath !== "" && state.snapshot?.engine_ready === true}
        calibration={device?.gyro && state.workspace ? <SensorPanel store={store} state={state} device={device} /> : undefined}
        controllerOverlay={<OverlayPanel store={store} state={state} />}
        revealCalibration={state.revealCalibration}
        bridge={bridge}
        onSelect={(path) => void store.selectDevice(path)}
        onObserve={() => void store.observe()}
        onStop={() => void store.stop()}
        onScan={() =>
          void store.runner.run(async () => {
            if (!bridge) return;
            await bridge.invoke("engine_action", { action: "scan" });
            store.takeSnapshot(await bridge.invoke("snapshot"));
          })
        }
        onSettings={() => store.navigate("settings")}
      />
    </Suspense>
  );
}
