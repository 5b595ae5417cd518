import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { orientationFromStatus } from "../controller3d/pose";
import { pressedControls } from "../controller/vocabulary";
import { heldKeys, keyEcho, keyMousePreview, recentMouseEvents, trailWindow, wheelSums } from "../overlay/keymouse";
import { readFrame, readOverlayState, readStatus } from "../overlay/reader";
import { FrameLoop, frameScale } from "./loop";

const frame = (overrides: Record<string, unknown> = {}) => ({
  language: "zh-CN",
  size: [320, 200],
  content: "both",
  opacity: 80,
  follow_motion: true,
  device: { name: "DualSense", vendor: 1356, product: 3302, gyro: true, buttons: [] },
  status: { state: "running", emitting: true, reconnects: 0, buttons: [], axes: [0, 0, 0, 0, 0, 0], touches: [], motion: {} },
  status_age_ms: 0,
  restart_count: 0,
  ...overrides,
});

interface Reply {
  status?: number;
  body?: unknown;
  text?: string;
  /** Never answers; only the abort ends it. */
  hang?: boolean;
  fail?: boolean;
}

function setup(replies: Reply[]) {
  const requests: { at: number; init: RequestInit }[] = [];
  const languages: string[] = [];
  const loop = new FrameLoop({
    fetch: (url, init) => {
      expect(url).toBe("/overlay/frame");
      requests.push({ at: Date.now(), init });
      const reply = replies.shift() ?? { status: 200, body: frame() };
      if (reply.fail) return Promise.reject(new TypeError("network"));
      if (reply.hang) {
        return new Promise((_, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
      }
      const body = reply.text ?? JSON.stringify(reply.body);
      return Promise.resolve(new Response(body, { status: reply.status ?? 200 }));
    },
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    setLanguage: (language) => languages.push(language),
  });
  return { loop, requests, languages };
}

/** Lets the pending request settle and its follow-up be scheduled. */
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("streaming frame loop", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 10_000 });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("asks again after 33 ms with a status, 150 ms without and 750 ms after a failure", async () => {
    const { loop, requests } = setup([{ body: frame() }, { body: frame({ status: null }) }, { status: 500, body: {} }, { body: frame() }]);
    loop.start();
    await settle();
    expect(requests).toHaveLength(1);
    expect(requests[0]!.init).toMatchObject({ headers: { "X-Pivora-Overlay": "1" }, cache: "no-store", credentials: "omit" });
    await vi.advanceTimersByTimeAsync(32);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(149);
    expect(requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toHaveLength(3);
    expect(loop.current).toBeUndefined();
    await vi.advanceTimersByTimeAsync(749);
    expect(requests).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toHaveLength(4);
    loop.close();
  });

  it("aborts a request after 700 ms, blanks the picture and retries 750 ms later", async () => {
    const { loop, requests } = setup([{ body: frame({ status: null }) }, { hang: true }, { body: frame() }]);
    loop.start();
    await settle();
    expect(loop.current).toBeDefined();
    await vi.advanceTimersByTimeAsync(150);
    expect(requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(699);
    expect(loop.current).toBeDefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(loop.current).toBeUndefined();
    await vi.advanceTimersByTimeAsync(749);
    expect(requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toHaveLength(3);
    loop.close();
  });

  it.each<[string, Reply]>([
    ["a network error", { fail: true }],
    ["a body that is not JSON", { text: "<html>" }],
    ["a frame without a size", { body: frame({ size: undefined }) }],
    ["a status of 204", { status: 204, text: "" }],
  ])("blanks the picture on %s", async (_, reply) => {
    const { loop } = setup([{ body: frame() }, reply]);
    loop.start();
    await settle();
    expect(loop.current).toBeDefined();
    await vi.advanceTimersByTimeAsync(33);
    expect(loop.current).toBeUndefined();
    loop.close();
  });

  it("keeps a status aged 590 ms live for about 10 ms more", async () => {
    const { loop } = setup([{ body: frame({ status_age_ms: 590 }) }, { hang: true }]);
    loop.start();
    await settle();
    expect(loop.current?.received).toBe(10_000 - 590);
    expect(loop.current?.frame.status).not.toBeNull();
    await vi.advanceTimersByTimeAsync(9);
    expect(loop.current?.frame.status).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(loop.current?.frame.status).toBeNull();
    expect(loop.current?.frame.device).not.toBeNull();
    loop.close();
  });

  it("switches the language only when the frames change it", async () => {
    const { loop, languages } = setup([
      { body: frame({ language: "zh-CN" }) },
      { body: frame({ language: "zh-CN" }) },
      { body: frame({ language: "en" }) },
    ]);
    loop.start();
    await settle();
    await vi.advanceTimersByTimeAsync(33);
    await vi.advanceTimersByTimeAsync(33);
    expect(languages).toEqual(["zh-CN", "en"]);
    loop.close();
  });

  it("stops on close: the pending request is aborted and nothing is scheduled", async () => {
    const { loop, requests } = setup([{ hang: true }]);
    loop.start();
    await settle();
    loop.close();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(requests).toHaveLength(1);
  });

  it.each([
    [[320, 200], 1920, 1080, 1],
    [[640, 400], 320, 1080, 0.5],
    [[640, 400], 1920, 200, 0.5],
  ] as const)("scales %j in %sx%s by %s", (size, w, h, scale) => {
    expect(frameScale(size, w, h)).toBe(scale);
  });
});

/** A small seeded generator (mulberry32), so a failure repeats. */
function random(seed: number) {
  let a = seed;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

describe("tolerant reader", () => {
  it.each([
    ["a size with one entry", { size: [320] }],
    ["a size of zero", { size: [0, 200] }],
    ["a size with infinity", { size: [Number.POSITIVE_INFINITY, 200] }],
    ["a size as text", { size: "320x200" }],
    ["a language as a number", { language: 1 }],
    ["an opacity as text", { opacity: "80" }],
    ["a status as a list", { status: [] }],
    ["a device as text", { device: "pad" }],
    ["a status whose buttons are text", { status: { buttons: "all" } }],
    ["a device id that is neither text nor a number", { device: { id: true, name: "DualSense", buttons: [] } }],
  ])("fails a frame with %s", (_, change) => {
    expect(readFrame(frame(change))).toBeUndefined();
  });

  it("reads a good frame and an overlay state", () => {
    expect(readFrame(frame())?.size).toEqual([320, 200]);
    expect(readFrame(frame({ device: { id: 7, name: "DualSense", vendor: 1356, product: 3302, gyro: true, buttons: ["a"] } }))?.device?.id).toBe("7");
    expect(readFrame(frame({ device: { id: "dev-1", name: "DualSense", buttons: [] } }))?.device?.id).toBe("dev-1");
    // As the server writes them: a keyboard-and-mouse frame leaves the touches and the device
    // out, and a frame before the engine's first status has no age.
    const keyMouse = { content: "key_mouse", device: null, status: { ...frame().status, buttons: [], axes: [], touches: null, motion: { orientation_quat: null } } };
    expect(readFrame(frame(keyMouse))?.status?.state).toBe("running");
    expect(readFrame(frame({ status: null, device: null, status_age_ms: null }))?.status_age_ms).toBe(0);
    expect(readFrame(frame({ status_age_ms: "5" }))).toBeUndefined();
    expect(readOverlayState({ settings: { enabled: true }, language: "en", status: null, device: null, restart_count: 2 })?.restart_count).toBe(2);
    expect(readOverlayState({ settings: { enabled: "yes" }, language: "en", status: null, device: null, restart_count: 2 })).toBeUndefined();
  });

  it("never throws on seeded random input, and what it reads is safe for the views' rules", () => {
    const next = random(20261218);
    const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)]!;
    const leaf = () =>
      pick([null, undefined, true, false, 0, -1, 1e308, Number.NaN, "", "key:A", "mouse:left", "wheel", "button", [], {}, [1, 2], [0, 0, 0, 1]]);
    const value = (depth: number): unknown => {
      if (depth <= 0 || next() < 0.3) return leaf();
      if (next() < 0.5) return Array.from({ length: Math.floor(next() * 4) }, () => value(depth - 1));
      const keys = ["state", "emitting", "output_preview", "key_mouse", "held", "recent", "mouse", "delta", "age_ms", "name", "down", "kind",
        "position", "buttons", "axes", "touches", "motion", "orientation_quat", "device", "gyro", "size", "status", "language", "active", "x", "y"];
      return Object.fromEntries(Array.from({ length: Math.floor(next() * 6) }, () => [pick(keys), value(depth - 1)]));
    };
    const mutate = (base: Record<string, unknown>, depth: number): Record<string, unknown> => {
      const copy: Record<string, unknown> = { ...base };
      for (const key of Object.keys(copy)) {
        if (next() < 0.25) copy[key] = value(depth);
        else if (copy[key] && typeof copy[key] === "object" && !Array.isArray(copy[key]) && next() < 0.5) {
          copy[key] = mutate(copy[key] as Record<string, unknown>, depth);
        }
      }
      return copy;
    };
    let read = 0;
    for (let i = 0; i < 3000; i++) {
      const input = i % 3 === 0 ? value(5) : mutate(frame({ status: { ...frame().status, output_preview: { key_mouse: { held: ["key:A"], recent: [] }, mouse: [] } } }), 4);
      const result = readFrame(input);
      void readStatus(input);
      void readOverlayState(input);
      if (!result) continue;
      read++;
      const status = result.status ?? undefined;
      const preview = keyMousePreview(status);
      heldKeys(preview);
      keyEcho(preview, 0);
      wheelSums(recentMouseEvents(preview, 0));
      trailWindow(preview?.mouse, 0);
      orientationFromStatus(status);
      pressedControls(status);
    }
    expect(read).toBeGreaterThan(50);
  }, 60_000); // a loaded machine can take seconds over 3,000 random frames
});
