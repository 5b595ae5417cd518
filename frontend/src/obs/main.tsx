// The streaming-overlay page: draws the overlay surface from the frames of "/overlay/frame". It
// has no shell bridge and invokes no command.
import "../ui/styles.css";
import "../overlay/overlay.css";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { setLanguage } from "../i18n/language";
import { OverlaySurface } from "../overlay/OverlaySurface";
import { FrameLoop, frameScale, STATUS_LIFE_MS } from "./loop";

function useViewport(): [number, number] {
  const [size, setSize] = useState<[number, number]>(() => [window.innerWidth, window.innerHeight]);
  useEffect(() => {
    const resize = () => setSize([window.innerWidth, window.innerHeight]);
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
  }, []);
  return size;
}

function ObsOverlay() {
  const loop = useMemo(
    () =>
      new FrameLoop({
        fetch: (url, init) => fetch(url, init),
        now: () => performance.now(),
        setTimeout: (run, ms) => window.setTimeout(run, ms),
        clearTimeout: (timer) => window.clearTimeout(timer as number),
        setLanguage,
      }),
    [],
  );
  useEffect(() => {
    loop.start();
    return () => loop.close();
  }, [loop]);
  const stored = useSyncExternalStore(
    (listener) => loop.subscribe(listener),
    () => loop.current,
  );
  const [viewWidth, viewHeight] = useViewport();
  if (!stored) return null;
  const { frame, received } = stored;
  const [w, h] = frame.size;
  const scale = frameScale(frame.size, viewWidth, viewHeight);
  const age = Math.max(0, performance.now() - received);
  return (
    <OverlaySurface
      settings={{ content: frame.content, opacity: frame.opacity, follow_motion: frame.follow_motion }}
      device={frame.device}
      live={age < STATUS_LIFE_MS ? (frame.status ?? undefined) : undefined}
      ageMs={age}
      restarts={frame.restart_count}
      offline={false}
      width={w}
      style={{
        position: "absolute",
        left: 0,
        top: 0,
        width: `${w}px`,
        height: `${h}px`,
        transform: `scale(${scale})`,
        transformOrigin: "0 0",
        keyMouseHeight: w * 0.48,
      }}
    />
  );
}

const root = document.getElementById("obs-root");
if (root) createRoot(root).render(<ObsOverlay />);
