import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakePivora } from "../../e2e/fake/fake-pivora";
import { entry, snapshot, status } from "../../e2e/fake/fixtures";
import { Bridge } from "../bridge/client";
import { setLanguage } from "../i18n/language";
import { installStorage } from "../test-support";
import { NAVIGATION_POLL_MS, POLL_MS, ShellStore, TEXT } from "./store";

const storage = installStorage();

interface Window {
  focused: boolean;
  hidden: boolean;
}

function setup(fake = new FakePivora(), win: Window = { focused: true, hidden: false }) {
  const suggestions: number[] = [];
  const store = new ShellStore(
    new Bridge(fake.global()),
    {
      hasFocus: () => win.focused,
      hidden: () => win.hidden,
      eventTarget: new EventTarget(),
      modalOpen: () => false,
    },
    { suggestSupport: () => suggestions.push(1) },
  );
  return { fake, store, win, suggestions };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  storage.items.clear();
  storage.failing = false;
  storage.items.set("pivora-gamepad-ui", "off");
});

afterEach(() => {
  vi.useRealTimers();
  setLanguage("zh-CN");
});

describe("start-up", () => {
  it("loads the workspace, the draft of the selected profile and the automatic controller", async () => {
    const { fake, store } = setup();
    fake.workspace.settings.selected_profile = "racing";
    await store.start();
    const s = store.getState();
    expect(s.draft?.id).toBe("racing");
    expect(s.devicePath).toBe("hid#vid_054c&pid_0ce6#1");
    expect(store.currentPollInterval).toBe(POLL_MS);
    expect(fake.listenerCount("game-calibration-saved")).toBe(1);
    store.dispose();
  });

  it("switches the language named by the settings", async () => {
    const { fake, store } = setup();
    fake.workspace.settings.language = "en";
    await store.start();
    expect(storage.items.get("pivora-language")).toBe("en");
    store.dispose();
  });

  it("keeps running when local storage throws", async () => {
    storage.failing = true;
    const { fake, store } = setup();
    await store.start();
    await store.gamepadModeOff();
    expect(fake.commands("set_ui_navigation")).toHaveLength(1);
    expect(store.getState().gamepadUiPreference).toBe(false);
    store.dispose();
  });

  it("shows a failed load and loads again on retry", async () => {
    const { fake, store } = setup();
    fake.failNext("workspace", "配置目录不可用");
    await store.start();
    expect(store.getState().loadError).toBe("配置目录不可用");
    expect(store.getState().toast).toMatchObject({ text: "配置目录不可用", error: true });
    await store.loadWorkspace();
    expect(store.getState().workspace).toBeDefined();
    store.dispose();
  });
});

describe("sequencing", () => {
  it("drops a poll result older than a focus refresh", async () => {
    const { fake, store } = setup();
    await store.start();
    const seen: (string | null)[] = [];
    store.subscribe(() => seen.push(store.getState().snapshot?.status.message ?? null));
    let calls = 0;
    fake.delay("snapshot", 100).on("snapshot", () => snapshot({ status: status({ message: ++calls === 1 ? "poll" : "refresh" }) }));
    await vi.advanceTimersByTimeAsync(POLL_MS + 10); // the poll is out
    const refresh = store.focusChanged("focus");
    await vi.advanceTimersByTimeAsync(200);
    await refresh;
    expect(seen).toContain("refresh");
    expect(seen).not.toContain("poll");
    store.dispose();
  });

  it("never overlaps polls and switches between 150 and 33 ms", async () => {
    const { fake, store } = setup();
    await store.start();
    let inFlight = 0;
    let most = 0;
    fake.delay("snapshot", 400).on("snapshot", () => {
      inFlight++;
      most = Math.max(most, inFlight);
      return Promise.resolve().then(() => {
        inFlight--;
        return structuredClone(fake.snapshot);
      });
    });
    const before = fake.commands("snapshot").length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(most).toBe(1);
    expect(fake.commands("snapshot").length - before).toBe(2); // at 150 ms and at 600 ms
    fake.delay("snapshot", 0);
    fake.setStatus({ ui_navigation: true });
    await vi.advanceTimersByTimeAsync(600);
    expect(store.currentPollInterval).toBe(NAVIGATION_POLL_MS);
    const fast = fake.commands("snapshot").length;
    await vi.advanceTimersByTimeAsync(330);
    expect(fake.commands("snapshot").length - fast).toBe(10);
    fake.setStatus({ ui_navigation: false });
    await vi.advanceTimersByTimeAsync(40);
    expect(store.currentPollInterval).toBe(POLL_MS);
    store.dispose();
  });

  it("drops a revision reload that the shell's own workspace change overtook", async () => {
    const { fake, store } = setup();
    await store.start();
    const draft = structuredClone(store.getState().draft!);
    draft.profile.name = "已改名";
    store.setDraft(draft);
    fake.delay("workspace", 300).on("workspace", () => {
      const old = structuredClone(fake.workspace);
      old.profiles[0]!.profile.name = "旧名字";
      return { ...old, snapshot: fake.snapshot };
    });
    fake.setStatus({ revision: 7, profile_id: "shooter" });
    await vi.advanceTimersByTimeAsync(POLL_MS); // the poll sees the new revision: reload starts
    expect(fake.commands("workspace")).toHaveLength(2);
    await store.save(); // the shell's own change lands first
    await vi.advanceTimersByTimeAsync(400);
    expect(store.getState().workspace?.profiles.find((e) => e.id === "shooter")?.profile.name).toBe("已改名");
    store.dispose();
  });

  it("replaces a clean draft on a revision reload", async () => {
    const { fake, store } = setup();
    await store.start();
    fake.workspace.profiles[0]!.profile.name = "引擎应用的版本";
    fake.setStatus({ revision: 3, profile_id: "shooter" });
    await vi.advanceTimersByTimeAsync(POLL_MS + 10);
    expect(store.getState().draft?.profile.name).toBe("引擎应用的版本");
    store.dispose();
  });

  describe("a draft with edits through a switching rule's switch", () => {
    // The draft (shooter) holds an edit while mapping runs shooter; a rule switches to racing.
    async function editedThroughSwitch() {
      const { fake, store } = setup();
      await store.start();
      fake.setStatus({ state: "running", emitting: true, profile_id: "shooter", revision: 1 });
      await vi.advanceTimersByTimeAsync(POLL_MS + 10);
      const draft = structuredClone(store.getState().draft!);
      draft.profile.name = "射击游戏 改";
      store.setDraft(draft);
      fake.ruleSwitch("racing");
      await vi.advanceTimersByTimeAsync(POLL_MS + 10);
      expect(fake.commands("workspace")).toHaveLength(3);
      expect(store.getState().draft?.profile.name).toBe("射击游戏 改");
      return { fake, store };
    }

    it.each([
      { name: "follows the running profile once its edits are undone", then: async () => {}, draft: "racing", pending: false },
      {
        name: "stays when the rule switched back to it before the undo",
        then: async (fake: FakePivora) => {
          fake.ruleSwitch("shooter");
          await vi.advanceTimersByTimeAsync(POLL_MS + 10);
        },
        draft: "shooter",
        pending: false,
      },
      {
        name: "stays when the mapping stopped before the undo",
        then: async (fake: FakePivora) => {
          fake.setStatus({ state: "idle", emitting: false });
          await vi.advanceTimersByTimeAsync(POLL_MS + 10);
        },
        draft: "shooter",
        pending: false,
      },
      {
        name: "stays when its edits were saved, so there is nothing to undo",
        then: async (fake: FakePivora, store: ShellStore) => {
          await store.save();
          const draft = structuredClone(store.getState().draft!);
          draft.profile.name = "射击游戏 再改";
          store.setDraft(draft);
        },
        draft: "shooter",
        pending: true,
      },
    ])("$name", async ({ then, draft, pending }) => {
      const { fake, store } = await editedThroughSwitch();
      await then(fake, store);
      store.discard();
      expect(store.getState().draft?.id).toBe(draft);
      expect(store.flags.dirty).toBe(false);
      expect(store.flags.pending).toBe(pending);
      expect(fake.commands("activate_profile")).toHaveLength(0);
      store.dispose();
    });
  });

  it("never takes View+Menu pressed in the background for a new chord", async () => {
    const { fake, store, win } = setup();
    await store.start();
    win.focused = false;
    await store.focusChanged("blur");
    fake.setStatus({ input_serial: 5, input_chord: ["back", "start"] });
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    win.focused = true;
    await store.focusChanged("focus");
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(fake.commands("set_ui_navigation")).toHaveLength(0);
    // The same chord pressed in the foreground switches gamepad mode on.
    fake.setStatus({ input_serial: 6 });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(fake.commands("set_ui_navigation").map((c) => c.args)).toEqual([{ active: true, devicePath: "hid#vid_054c&pid_0ce6#1" }]);
    store.dispose();
  });

  it("switches gamepad mode on by itself once when the preference is on", async () => {
    storage.items.delete("pivora-gamepad-ui");
    const { fake, store } = setup();
    await store.start();
    await flush();
    expect(fake.commands("set_ui_navigation")).toHaveLength(1);
    expect(store.getState().toast?.text).toBe(TEXT.gamepadOn);
    await store.gamepadModeOff();
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(fake.commands("set_ui_navigation")).toHaveLength(2);
    store.dispose();
  });
});

describe("operations", () => {
  it("stops apply after a save that reports a warning", async () => {
    const { fake, store } = setup();
    await store.start();
    const draft = structuredClone(store.getState().draft!);
    draft.profile.name = "改";
    store.setDraft(draft);
    fake.on("save_profile", (args) => ({ entry: args.entry, applied: false, warning: "引擎拒绝了配置" }));
    await store.apply();
    expect(fake.commands("activate_profile")).toHaveLength(0);
    expect(store.getState().applyFailedId).toBe("shooter");
    expect(store.getState().toast).toMatchObject({ text: "配置已保存，应用失败：引擎拒绝了配置", error: true });
    store.dispose();
  });

  it("applies a clean draft of another profile and reloads", async () => {
    const { fake, store } = setup();
    await store.start();
    store.chooseProfile("racing");
    await store.apply();
    expect(fake.commands("activate_profile").map((c) => c.args)).toEqual([{ id: "racing", alreadyApplied: false }]);
    expect(store.getState().toast?.text).toBe("已设为下次启用输出的配置");
    store.dispose();
  });

  it("refuses to start mapping with an unbound action before sending anything", async () => {
    const { fake, store } = setup();
    await store.start();
    await flush();
    const draft = structuredClone(store.getState().draft!);
    draft.profile.actions.push({ input: "", output: "key:A" });
    store.setDraft(draft);
    const before = fake.calls.length;
    await store.toggleMapping();
    expect(fake.calls.slice(before)).toEqual([]);
    expect(store.getState().toast).toMatchObject({ text: TEXT.needsBinding, error: true });
    store.dispose();
  });

  it.each([
    ["no controller chosen", (f: FakePivora): void => void (f.snapshot.devices = []), TEXT.chooseController, "controllerStatus"],
    ["a virtual controller", (f: FakePivora): void => void (f.snapshot.devices[0]!.origin = "virtual"), TEXT.virtualDevice, "overview"],
    ["a controller without gyro for a gyro profile", (f: FakePivora): void => void (f.snapshot.devices[0]!.gyro = false), TEXT.noGyro, "overview"],
  ])("refuses to start with %s", async (_, arrange, text, page) => {
    const fake = new FakePivora();
    arrange(fake);
    fake.workspace.snapshot = fake.snapshot;
    const { store } = setup(fake);
    await store.start();
    if (text === TEXT.virtualDevice) store.getState().devicePath || (await store.selectDevice(fake.snapshot.devices[0]!.path));
    await store.toggleMapping();
    expect(fake.commands("start_mapping")).toHaveLength(0);
    expect(store.getState().toast).toMatchObject({ text, error: true });
    expect(store.getState().page).toBe(page);
    store.dispose();
  });

  it("opens the component guide instead of starting when a component blocks", async () => {
    const { fake, store } = setup();
    fake.on("component_status", () => ({ hidmaestro: { status: "missing" }, hidhide: { status: "running" } }));
    await store.start();
    await store.toggleMapping();
    expect(store.getState().componentGuideOpen).toBe(true);
    expect(fake.commands("start_mapping")).toHaveLength(0);
    store.dispose();
  });

  it("starts mapping, saving a dirty draft first, then stops and suggests support", async () => {
    const { fake, store, suggestions } = setup();
    await store.start();
    const draft = structuredClone(store.getState().draft!);
    draft.profile.name = "新";
    store.setDraft(draft);
    await store.toggleMapping();
    expect(fake.commands().map((c) => c.command).filter((c) => c !== "snapshot")).toEqual([
      "workspace", "component_status", "save_profile", "start_mapping",
      "workspace", // the engine's new revision reloads the workspace
    ]);
    expect(store.getState().snapshot?.status.emitting).toBe(true);
    await store.toggleMapping();
    expect(fake.commands("engine_action").map((c) => c.args)).toEqual([{ action: "stop" }]);
    expect(suggestions).toEqual([1]);
    store.dispose();
  });

  it("asks before switching away from a dirty draft", async () => {
    const { store } = setup();
    await store.start();
    const draft = structuredClone(store.getState().draft!);
    draft.profile.name = "脏";
    store.setDraft(draft);
    store.chooseProfile("racing");
    expect(store.getState().dialog).toEqual({ kind: "discard", targetId: "racing" });
    expect(store.getState().draft?.id).toBe("shooter");
    store.confirmDiscardAndSwitch();
    expect(store.getState().draft?.id).toBe("racing");
    store.dispose();
  });

  it("merges a calibration saved by the calibration window", async () => {
    const { fake, store } = setup();
    await store.start();
    const saved = entry("shooter", "射击游戏");
    saved.profile.gyro!.counts_per_degree = 33;
    fake.emit("game-calibration-saved", { entry: saved, applied: true, warning: null });
    expect(store.getState().draft?.profile.gyro?.counts_per_degree).toBe(33);
    expect(store.getState().workspace?.profiles[0]?.profile.gyro?.counts_per_degree).toBe(33);
    expect(store.getState().toast?.text).toBe("配置已保存并应用");
    store.dispose();
  });

  it.each([
    [{ key: "s", ctrlKey: true }, true, 1],
    [{ key: "S", metaKey: true }, true, 1],
    [{ key: "s", ctrlKey: true, altKey: true }, false, 0],
    [{ key: "s", ctrlKey: true, repeat: true }, false, 0],
    [{ key: "s" }, false, 0],
  ])("shortcut %j", async (keys, handled, saves) => {
    const { fake, store } = setup();
    await store.start();
    const draft = structuredClone(store.getState().draft!);
    draft.profile.name = "快捷键";
    store.setDraft(draft);
    const event = { ctrlKey: false, metaKey: false, altKey: false, repeat: false, defaultPrevented: false, ...keys };
    expect(store.handleShortcut(event)).toBe(handled);
    await flush();
    expect(fake.commands("save_profile")).toHaveLength(saves);
    store.dispose();
  });

  it("ignores shortcuts while a shell dialog is open", async () => {
    const { store } = setup();
    await store.start();
    store.openDialog({ kind: "gamepadMenu" });
    expect(store.handleShortcut({ key: "s", ctrlKey: true, metaKey: false, altKey: false, repeat: false, defaultPrevented: false })).toBe(false);
    store.dispose();
  });
});

