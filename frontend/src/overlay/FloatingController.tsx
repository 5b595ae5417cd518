// The desktop controller overlay window's page: marks the document as a transparent dark overlay,
// follows the engine through events and a 250 ms poll, and draws the overlay surface while the
// overlay is enabled.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { pageBridge } from "../bridge/client";
import { setLanguage } from "../i18n/language";
import { isLiveStatus, LIVE_MS } from "./keymouse";
import { OverlaySurface } from "./OverlaySurface";
import { OverlayFeed, POLL_MS } from "./poller";
import { readOverlayState, readStatus } from "./reader";

function useOverlayDocument(): void {
  useEffect(() => {
    const root = document.documentElement;
    const theme = root.getAttribute("data-theme");
    root.setAttribute("controller-overlay", "true");
    // Dark on this document alone; the window's own theme is not this page's to change.
    root.setAttribute("data-theme", "dark");
    return () => {
      root.removeAttribute("controller-overlay");
      if (theme !== null) root.setAttribute("data-theme", theme);
    };
  }, []);
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const resize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
  }, []);
  return width;
}

export default function FloatingController() {
  useOverlayDocument();
  const bridge = useMemo(() => pageBridge(), []);
  const feed = useMemo(
    () =>
      new OverlayFeed({
        state: async () => {
          if (!bridge) throw new Error("no bridge");
          const state = readOverlayState(await bridge.invoke("controller_overlay_state"));
          if (!state) throw new Error("unreadable overlay state");
          return state;
        },
        ready: () => (bridge ? bridge.invoke("controller_overlay_ready") : Promise.resolve()),
        setLanguage,
        now: () => performance.now(),
      }),
    [bridge],
  );
  const view = useSyncExternalStore(
    (listener) => feed.subscribe(listener),
    () => feed.current,
  );
  const width = useWindowWidth();
  const [lastDevice, setLastDevice] = useState(view.state?.device ?? undefined);
  const [, redraw] = useState(0);

  useEffect(() => {
    let unlisten: (() => Promise<void>) | undefined;
    let closed = false;
    bridge
      ?.listen<unknown>("engine-status", (payload) => {
        const status = readStatus(payload);
        if (status) feed.event(status);
      })
      .then(
        (stop) => {
          if (closed) void stop().catch(() => undefined);
          else unlisten = stop;
        },
        () => undefined,
      );
    void feed.tick();
    const timer = setInterval(() => void feed.tick(), POLL_MS);
    return () => {
      closed = true;
      clearInterval(timer);
      feed.close();
      void unlisten?.().catch(() => undefined);
    };
  }, [bridge, feed]);

  const now = performance.now();
  const age = view.live ? now - view.live.received : Number.POSITIVE_INFINITY;
  const live = age < LIVE_MS && isLiveStatus(view.live?.status) ? view.live?.status : undefined;
  const device = live?.device ?? view.state?.device ?? lastDevice;
  useEffect(() => {
    if (device && device !== lastDevice) setLastDevice(device);
  }, [device, lastDevice]);
  // Live data lapses on its own: redraw when it would turn stale.
  useEffect(() => {
    if (!live) return;
    const timer = setTimeout(() => redraw((n) => n + 1), Math.max(0, LIVE_MS - age) + 1);
    return () => clearTimeout(timer);
  }, [live, age]);

  if (view.state?.settings?.enabled !== true) return null;
  return (
    <OverlaySurface
      settings={view.state.settings}
      device={device}
      live={live}
      ageMs={Number.isFinite(age) ? age : 0}
      restarts={view.state.restart_count ?? 0}
      offline={view.offline}
      width={width}
    />
  );
}
