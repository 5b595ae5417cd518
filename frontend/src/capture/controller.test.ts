import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakePivora } from "../../e2e/fake/fake-pivora";
import { Bridge } from "../bridge/client";
import { ShellStore } from "../shell/store";
import { installStorage } from "../test-support";
import { newLayer } from "../editor/layers";
import { padButtonNames } from "../vocab/inputs";
import { GYRO_DEVICE_MISSING } from "./controller";
import { LeaseChain } from "./lease";

const storage = installStorage();

function setup(fake = new FakePivora()) {
  const target = new EventTarget();
  const store = new ShellStore(new Bridge(fake.global()), {
    hasFocus: () => true,
    hidden: () => false,
    eventTarget: target,
    modalOpen: () => false,
  });
  const key = (type: "keydown" | "keyup", code: string, key: string) => {
    const e = new Event(type, { cancelable: true });
    Object.assign(e, { code, key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false });
    target.dispatchEvent(e);
  };
  return { fake, store, key };
}

const lastArgs = (fake: FakePivora, command: string) => fake.commands(command).at(-1)?.args;

beforeEach(() => {
  vi.useFakeTimers();
  storage.items.clear();
  storage.items.set("pivora-gamepad-ui", "off");
});
afterEach(() => vi.useRealTimers());

describe("capture lease", () => {
  it("starts each call only after the previous one settled, failed ones included", async () => {
    const fake = new FakePivora().delay("set_binding_capture", 200).failNext("set_binding_capture", "引擎忙");
    const lease = new LeaseChain(new Bridge(fake.global()));
    const on = lease.set(true).catch((e: Error) => e.message);
    const off = lease.set(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.commands("set_binding_capture").map((c) => c.args)).toEqual([{ active: true }]);
    await vi.advanceTimersByTimeAsync(200);
    expect(await on).toBe("引擎忙");
    expect(fake.commands("set_binding_capture").map((c) => c.args)).toEqual([{ active: true }, { active: false }]);
    await vi.advanceTimersByTimeAsync(200);
    await off;
    expect(fake.snapshot.status.binding_capture).toBe(false);
  });

  it("cancels with the error text when a renewal fails", async () => {
    const { fake, store } = setup();
    await store.start();
    await store.startCapture({ kind: "key", index: 0 });
    expect(store.getState().capture).toBeDefined();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.commands("set_shortcut_capture").length).toBeGreaterThanOrEqual(2);
    fake.failNext("set_shortcut_capture", "桌面程序未响应");
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.getState().capture).toBeUndefined();
    expect(store.getState().toast).toMatchObject({ text: "桌面程序未响应", error: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(lastArgs(fake, "set_binding_capture")).toEqual({ active: false });
    store.dispose();
  });

  it.each<[string, (f: FakePivora) => void, (s: ReturnType<typeof setup>) => Promise<void> | void, string | undefined]>([
    ["a recorded key", () => undefined, ({ key }) => (key("keydown", "KeyQ", "q"), key("keyup", "KeyQ", "q")), "已录入键鼠操作"],
    ["Escape", () => undefined, ({ key }) => key("keydown", "Escape", "Escape"), undefined],
    ["a cancel by the page", () => undefined, ({ store }) => store.capture.cancel(), undefined],
    ["leaving the page", () => undefined, ({ store }) => store.navigate("settings"), undefined],
    ["the window losing focus", () => undefined, ({ store }) => void store.focusChanged("blur"), undefined],
    ["a failed lease call at start", (f) => void f.failNext("set_binding_capture", "引擎忙"), () => undefined, "引擎忙"],
  ])("gives the lease back after %s", async (_, arrange, act, toast) => {
    const s = setup();
    await s.store.start();
    arrange(s.fake);
    await s.store.startCapture({ kind: "key", index: 0 });
    await act(s);
    await vi.advanceTimersByTimeAsync(50);
    expect(s.store.getState().capture).toBeUndefined();
    expect(lastArgs(s.fake, "set_binding_capture")).toEqual({ active: false });
    expect(lastArgs(s.fake, "set_shortcut_capture")).toEqual({ active: false });
    if (toast) expect(s.store.getState().toast?.text).toBe(toast);
    await vi.advanceTimersByTimeAsync(3000);
    const renewals = s.fake.commands("set_binding_capture").length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(s.fake.commands("set_binding_capture").length).toBe(renewals);
    s.store.dispose();
  });

  it("records the key into the action of the edited layer", async () => {
    const { store, key } = setup();
    await store.start();
    await store.startCapture({ kind: "key", index: 1 });
    key("keydown", "KeyQ", "q");
    key("keyup", "KeyQ", "q");
    expect(store.getState().draft?.profile.actions[1]).toMatchObject({ output: "key:Q", repeat_ms: null });
    store.dispose();
  });

  it("fails a gyro-field start whose controller is not the engine's and gives the lease back", async () => {
    const fake = new FakePivora();
    fake.on("set_binding_capture", (args) => {
      fake.setStatus({ binding_capture: args.active === true, device: null });
      return null;
    });
    const { store } = setup(fake);
    await store.start();
    await store.startCapture({ kind: "pad", index: null, gyroField: "activation" });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().toast).toMatchObject({ text: GYRO_DEVICE_MISSING, error: true });
    expect(lastArgs(fake, "set_binding_capture")).toEqual({ active: false });
    expect(lastArgs(fake, "set_shortcut_capture")).toEqual({ active: false });
    store.dispose();
  });

  it("records a gyro field in the edited layer, noting a duplicate until the next press", async () => {
    const { fake, store } = setup();
    await store.start();
    store.update((profile) => {
      profile.gyro!.pause_input = "east";
      profile.layers = [newLayer("瞄准层", () => "layer-1")];
    });
    store.setEditingLayer("layer-1");
    await store.startCapture({ kind: "pad", index: null, gyroField: "activation", controlId: "chooser" });
    const press = (serial: number, name: (typeof padButtonNames)[number]) => {
      const buttons = new Array<boolean>(26).fill(false);
      buttons[padButtonNames.indexOf(name)] = true;
      fake.setStatus({ input_serial: serial, input_chord: [name], buttons });
    };
    const release = () => fake.setStatus({ input_chord: [], buttons: new Array<boolean>(26).fill(false) });
    press(1, "east");
    await vi.advanceTimersByTimeAsync(150);
    release();
    await vi.advanceTimersByTimeAsync(150);
    expect(store.getState().capture).toMatchObject({ issue: "duplicate", preview: [] });
    press(2, "north");
    await vi.advanceTimersByTimeAsync(150);
    expect(store.getState().capture).toMatchObject({ issue: undefined, preview: ["north"] });
    release();
    await vi.advanceTimersByTimeAsync(150);
    const profile = store.getState().draft!.profile;
    expect(profile.layers![0]!.settings).toEqual({ gyro: { activation: "north" } });
    expect(profile.gyro!.activation).toBe("");
    store.dispose();
  });

  it("observes the controller for a pad capture started right after another capture ended", async () => {
    const { fake, store, key } = setup();
    await store.start();
    await store.startCapture({ kind: "key", index: 0 });
    key("keydown", "KeyQ", "q");
    key("keyup", "KeyQ", "q");
    // No poll has run since: the stored snapshot still says "capturing".
    expect(store.getState().snapshot?.status.state).toBe("capturing");
    await store.startCapture({ kind: "pad", index: 1 });
    expect(fake.commands("start_mapping").map((c) => c.args.emit)).toEqual([false]);
    fake.setStatus({ input_serial: 9, input_chord: ["north"], buttons: new Array<boolean>(26).fill(false).map((_, i) => i === 3) });
    await vi.advanceTimersByTimeAsync(150);
    fake.setStatus({ input_chord: [], buttons: new Array<boolean>(26).fill(false) });
    await vi.advanceTimersByTimeAsync(150);
    expect(store.getState().draft?.profile.actions[1]?.input).toBe("north");
    store.dispose();
  });

  it("observes the controller for a pad capture and assigns the chord", async () => {
    const { fake, store } = setup();
    await store.start();
    await store.startCapture({ kind: "pad", index: 0 });
    expect(fake.commands("start_mapping").map((c) => c.args)).toEqual([
      { id: "shooter", devicePath: "hid#vid_054c&pid_0ce6#1", emit: false, remember: false },
    ]);
    fake.setStatus({ input_serial: 9, input_chord: ["left_shoulder", "south"], buttons: [true, ...new Array<boolean>(8).fill(false), true, ...new Array<boolean>(16).fill(false)] });
    await vi.advanceTimersByTimeAsync(150);
    expect(store.getState().capture?.preview).toEqual(["left_shoulder", "south"]);
    fake.setStatus({ input_chord: [], buttons: new Array<boolean>(26).fill(false) });
    await vi.advanceTimersByTimeAsync(150);
    expect(store.getState().draft?.profile.actions[0]?.input).toBe("left_shoulder+south");
    expect(store.getState().toast?.text).toBe("已识别手柄输入");
    store.dispose();
  });
});
