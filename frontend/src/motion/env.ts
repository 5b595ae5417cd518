// What every settings tab derives from the shell: the profile it shows (the layer view when a
// layer is edited), the base, the selected device and status, and whether in-game measurement
// can run for this draft.
import { useMemo } from "react";
import type { Profile } from "../bridge/types";
import { effectiveProfile } from "../editor/layers";
import { vigemServes } from "../editor/output-device";
import { engineActive, selectedDevice } from "../shell/derived";
import type { PageProps } from "../ui/MainWindow";

export function useTabEnv(props: PageProps) {
  const { store, state } = props;
  const draft = state.draft!;
  const base = draft.profile;
  const view = useMemo(() => effectiveProfile(base, state.editingLayer), [base, state.editingLayer]);
  const status = state.snapshot?.status;
  const device = selectedDevice(state.snapshot, state.devicePath) ?? status?.device ?? undefined;
  const activeLayers = (status?.active_layers as string[] | undefined) ?? [];
  const emittingThis = status?.emitting === true && status.profile_id === draft.id && engineActive(status);
  const measurePossible =
    emittingThis && !store.flags.dirty && state.editingLayer === "" && activeLayers.length === 0 && !store.capturing && !state.batchFillOpen;
  const target = base.virtual_gamepad ?? "none";
  const outputGamepad = (status?.output_gamepad ?? null) as { connected?: boolean; target?: string } | null;
  const theme = (): "light" | "dark" => (document.documentElement.dataset.theme === "light" ? "light" : "dark");
  return {
    store,
    state,
    draft,
    base,
    view,
    status,
    device,
    target,
    layered: state.editingLayer !== "",
    vigem: vigemServes(state.workspace?.settings),
    measurePossible,
    curveMeasurePossible: measurePossible && target !== "none" && outputGamepad?.connected === true && outputGamepad.target === target,
    update: (edit: (profile: Profile) => void) => store.update(edit),
    openCalibration: (curveMode: boolean) =>
      void store.runner.run(() =>
        store.bridge!.invoke("open_calibration_window", curveMode ? { profileId: draft.id, curveMode: true, theme: theme() } : { profileId: draft.id, theme: theme() }),
      ),
  };
}

export type TabEnv = ReturnType<typeof useTabEnv>;
