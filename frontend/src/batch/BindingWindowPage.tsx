// The binding window: the fill in floating mode over the state its session holds. It calls
// commands only and sends every progress change, in order, back to its session.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText, pageBridge } from "../bridge/client";
import { setLanguage, useLanguage } from "../i18n/language";
import type { BindingWindowState } from "../library/commands";
import "../library/library.css";
import { BatchFill } from "./BatchFill";
import type { Progress } from "./fill";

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
        engineCapture={false}
        busy={busy}
        onApply={() => void finish("keep")}
        onCancel={() => void finish("return")}
      />
      {error && <p className="note error">{error}</p>}
    </div>
  );
}
