// The binding window: the fill in floating mode over the state its session holds. It calls
// commands only and sends every progress change, in order, back to its session.
import { useEffect, useMemo, useRef, useState } from "react";
import type { InputDevice } from "../bridge/types";
import { useControllerLayout } from "../controller/layout-preference";
import { automaticDevicePath } from "../shell/derived";
import { errorText, pageBridge } from "../bridge/client";
import { setLanguage, useLanguage } from "../i18n/language";
import type { BindingWindowState } from "../library/commands";
import "../library/library.css";
import { BatchFill } from "./BatchFill";
import type { Progress } from "./fill";

/** How often the window asks for the engine's binding capture. */
const CAPTURE_POLL_MS = 300;

export default function BindingWindowPage() {
  useLanguage();
  const bridge = useMemo(() => pageBridge(), []);
  const [state, setState] = useState<BindingWindowState>();
  const [error, setError] = useState<string>();
  const [busy, setBusy] = useState(false);
  const chain = useRef<Promise<unknown>>(Promise.resolve());

  useEffect(() => {
    if (!bridge) return;
    bridge.invoke("binding_window_state", { id: null }).then(
      (loaded) => {
        setLanguage(loaded.language);
        document.documentElement.dataset.theme = loaded.theme;
        setState(loaded);
      },
      (failure: unknown) => setError(errorText(failure)),
    );
  }, [bridge]);

  // The window may not subscribe to the engine's events, so it asks for the snapshot to see the
  // engine's binding capture: after a recording the engine holds it until the pad is released.
  // Never asked twice at once.
  const [engineCapture, setEngineCapture] = useState(false);
  // The same snapshot names the controller whose layout names the controls: the one the engine
  // runs with, else the one the main window would choose by itself.
  const [device, setDevice] = useState<InputDevice>();
  const layout = useControllerLayout(device);
  const loaded = state !== undefined;
  useEffect(() => {
    if (!bridge || !loaded) return;
    let live = true;
    let asking = false;
    const ask = () => {
      if (asking || document.visibilityState === "hidden") return;
      asking = true;
      bridge
        .invoke("snapshot")
        .then(
          (snapshot) => {
            if (!live) return;
            setEngineCapture(snapshot.status?.binding_capture === true);
            const automatic = automaticDevicePath(snapshot.devices ?? []);
            const found = snapshot.status?.device ?? snapshot.devices?.find((d) => d.path !== "" && d.path === automatic);
            setDevice((known) => (found && found.path !== known?.path ? found : known));
          },
          () => undefined,
        )
        .finally(() => {
          asking = false;
        });
    };
    ask();
    const timer = setInterval(ask, CAPTURE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [bridge, loaded]);

  const send = (progress: Progress, finish: null | "return" | "keep") => {
    if (!bridge || !state) return Promise.resolve();
    const call = chain.current.then(() => bridge.invoke("update_binding_window", { id: state.id, progress, finish }));
    chain.current = call.catch((failure: unknown) => setError(errorText(failure)));
    return call;
  };
  const finish = async (outcome: "return" | "keep") => {
    if (!state) return;
    setBusy(true);
    setError(undefined);
    try {
      await send(state.progress, outcome);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  if (!bridge || !state) {
    return (
      <div className="binding-window">
        <h1>悬浮窗录入</h1>
        {error ? <p className="note error">{error}</p> : <p className="muted">正在载入动作列表…</p>}
      </div>
    );
  }
  return (
    <div className="binding-window">
      <h1>悬浮窗录入</h1>
      <BatchFill
        bridge={bridge}
        scope={state.scope}
        progress={state.progress}
        onProgress={(progress) => {
          setState({ ...state, progress });
          void send(progress, null).catch(() => undefined);
        }}
        floating
        layout={layout}
        split={state.split}
        engineCapture={engineCapture}
        busy={busy}
        onApply={() => void finish("keep")}
        onCancel={() => void finish("return")}
      />
      {error && <p className="note error">{error}</p>}
    </div>
  );
}
