import { describe, expect, it } from "vitest";
import { PreviewLoader, type PreviewResult, previewFor } from "./loader";

/** Display frames that the test advances by hand, and loads that settle when told. */
function rig() {
  let waiting: (() => void)[] = [];
  const stored: PreviewResult<string>[] = [];
  const sent: string[] = [];
  const settle = new Map<string, { resolve(v: string): void; reject(e: unknown): void }>();
  const loader = new PreviewLoader<string>(
    (r) => stored.push(r),
    () => new Promise<void>((resolve) => waiting.push(resolve)),
  );
  const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
  const frame = async () => {
    const now = waiting;
    waiting = [];
    for (const resolve of now) resolve();
    await flush();
  };
  const ask = (key: string) =>
    loader.request(key, () => {
      sent.push(key);
      return new Promise<string>((resolve, reject) => settle.set(key, { resolve, reject }));
    });
  const finish = async (key: string, ok = true) => {
    const s = settle.get(key)!;
    if (ok) s.resolve(`data:${key}`);
    else s.reject("failed");
    await flush();
  };
  return { loader, stored, sent, frame, ask, finish };
}

describe("coalescing preview loader", () => {
  it("waits for a frame and sends only the newest of the keys asked for meanwhile", async () => {
    const r = rig();
    r.ask("a");
    r.ask("b");
    r.ask("c");
    expect(r.sent).toEqual([]);
    await r.frame();
    expect(r.sent).toEqual(["c"]);
  });

  it("while a request runs, superseded keys are never sent and the newest follows on a later frame", async () => {
    const r = rig();
    r.ask("a");
    await r.frame();
    r.ask("b");
    r.ask("c");
    await r.frame();
    expect(r.sent).toEqual(["a"]);
    await r.finish("a");
    expect(r.sent).toEqual(["a"]);
    await r.frame();
    expect(r.sent).toEqual(["a", "c"]);
    await r.finish("c");
    expect(r.stored).toEqual([
      { key: "a", data: "data:a" },
      { key: "c", data: "data:c" },
    ]);
  });

  it("sends at most one request per frame", async () => {
    const r = rig();
    const perFrame: number[] = [];
    for (let i = 0; i < 5; i++) {
      r.ask(`k${i}`);
      const before = r.sent.length;
      await r.frame();
      perFrame.push(r.sent.length - before);
      if (r.sent.length > before) await r.finish(r.sent.at(-1)!);
    }
    expect(Math.max(...perFrame)).toBeLessThanOrEqual(1);
  });

  it("asks nothing when the key repeats, and stores a failure without data", async () => {
    const r = rig();
    r.ask("a");
    await r.frame();
    r.ask("a");
    await r.finish("a", false);
    await r.frame();
    expect(r.sent).toEqual(["a"]);
    expect(r.stored).toEqual([{ key: "a", failed: true, error: "failed" }]);
  });

  it("stores nothing after the consumer is gone", async () => {
    const r = rig();
    r.ask("a");
    await r.frame();
    r.ask("b");
    r.loader.dispose();
    await r.finish("a");
    await r.frame();
    expect(r.stored).toEqual([]);
    expect(r.sent).toEqual(["a"]);
  });
});

describe("a consumer's view of the results", () => {
  it.each([
    ["its own result", { key: "b", data: 2 }, "b", { data: 2, fresh: true, failed: false }],
    ["a late result of an old key", { key: "a", data: 9 }, "b", { data: 1, fresh: false, failed: false }],
    ["its own failure", { key: "b", failed: true }, "b", { data: 1, fresh: false, failed: true }],
    ["an old key's failure", { key: "a", failed: true }, "b", { data: 1, fresh: false, failed: false }],
  ] as const)("%s", (_, result, key, want) => {
    expect(previewFor<number>(result, 1, key)).toEqual(want);
  });
});
