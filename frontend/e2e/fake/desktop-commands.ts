// The fake's answers to the library, sharing, import, fill, component and update commands, with
// results shaped as the desktop program gives them. Shared state of the binding-window session
// lives in the origin's local storage, so a main page and a binding-window page of one origin
// see one session, as two windows of the program do.
import type { ProfileEntry, Settings } from "../../src/bridge/types";
import type { FakePivora } from "./fake-pivora";
import { entry as cannedEntry } from "./fixtures";

export const NOT_HANDLED = Symbol("not handled");

interface Game {
  id: string;
  name: string;
  profile_ids: string[];
  default_profile: string | null;
  last_profile: string | null;
  use_game_rules: boolean;
  switching: Record<string, unknown> | null;
}

const BINDING_KEY = "pivora-fake-binding-session";
let serial = 0;
const newId = (prefix: string) => `${prefix}-${Date.now().toString(36)}-${++serial}`;
const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

function games(fake: FakePivora): Game[] {
  const settings = fake.workspace.settings as Settings & { games?: Game[] };
  settings.games ??= [];
  return settings.games;
}

function placeIn(fake: FakePivora, id: string, gameId: unknown, newGameName: unknown): void {
  const list = games(fake);
  for (const g of list) g.profile_ids = g.profile_ids.filter((p) => p !== id);
  if (typeof newGameName === "string" && newGameName !== "") {
    list.push({ id: newId("game"), name: newGameName, profile_ids: [id], default_profile: id, last_profile: null, use_game_rules: false, switching: null });
  } else if (typeof gameId === "string") {
    list.find((g) => g.id === gameId)?.profile_ids.push(id);
  }
}

function addEntry(fake: FakePivora, name: string, args: Record<string, unknown>, actions?: ProfileEntry["profile"]["actions"]): ProfileEntry {
  const created = cannedEntry(newId("profile"), name, actions ? { actions } : {});
  fake.workspace.profiles.push(created);
  placeIn(fake, created.id, args.gameId, args.newGameName);
  return clone(created);
}

const TEMPLATE_ACTIONS: Record<string, ProfileEntry["profile"]["actions"]> = {
  shooter: [
    { name: "开火", input: "right_trigger", output: "mouse:left" },
    { name: "瞄准", input: "left_trigger", output: "mouse:right" },
    { name: "跳跃", input: "south", output: "key:SPACE" },
  ],
  adventure: [
    { name: "攻击", input: "west", output: "mouse:left" },
    { name: "闪避", input: "east", output: "key:SPACE" },
  ],
  blank: [],
};

/** `name = "…"` style fields of a TOML text, enough for the fake's previews. */
function tomlField(text: string, field: string): string | null {
  const match = new RegExp(`^${field}\\s*=\\s*"([^"]*)"`, "m").exec(text);
  return match?.[1] ?? null;
}

const encode = (value: unknown) => btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(value))));
const decode = (text: string): Record<string, unknown> => {
  try {
    return JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)))) as Record<string, unknown>;
  } catch {
    throw "配置码无效";
  }
};

// As the program counts them: the filter scripts of the base and of every layer's settings, each of
// which the import switches off.
type FilterHolder = { gyro?: { motion?: { custom_filters?: unknown[] } } };
function customFilters(profile: ProfileEntry["profile"]): number {
  const count = (holder: FilterHolder | null | undefined) => holder?.gyro?.motion?.custom_filters?.length ?? 0;
  return count(profile as FilterHolder) + (profile.layers ?? []).reduce((n, layer) => n + count(layer.settings as FilterHolder), 0);
}

function sharedProfile(fake: FakePivora, source: Record<string, unknown>) {
  if (source.kind === "community") {
    const content = String(source.content);
    const profile = cannedEntry("shared", tomlField(content, "name") ?? "", { virtual_gamepad: tomlField(content, "virtual_gamepad") ?? "none" }).profile;
    return { profile, game_name: null, custom_filters: 0 };
  }
  const data = decode(String(source.code).slice(4));
  return { profile: data.profile, game_name: data.gameName ?? null, custom_filters: customFilters(data.profile as ProfileEntry["profile"]) };
}

interface BindingSession {
  id: string;
  language: string;
  theme: string;
  scope: unknown;
  split: boolean;
  progress: unknown;
  outcome: null | string;
  updates: number;
}

function readSession(): BindingSession | null {
  const text = localStorage.getItem(BINDING_KEY);
  return text ? (JSON.parse(text) as BindingSession) : null;
}

function writeSession(session: BindingSession | null): void {
  if (session) localStorage.setItem(BINDING_KEY, JSON.stringify(session));
  else localStorage.removeItem(BINDING_KEY);
}

export function desktopCommand(fake: FakePivora, command: string, args: Record<string, unknown>): unknown {
  const profiles = fake.workspace.profiles;
  const find = (id: unknown) => {
    const found = profiles.find((e) => e.id === id);
    if (!found) throw "找不到配置";
    return found;
  };
  switch (command) {
    case "create_profile":
      return addEntry(fake, String(args.name), args, TEMPLATE_ACTIONS[String(args.template)] ?? []);
    case "preview_profile_import": {
      const content = String(args.content);
      return { name: tomlField(content, "name") ?? "导入的配置", game_name: tomlField(content, "game") };
    }
    case "import_profile":
      return addEntry(fake, tomlField(String(args.content), "name") ?? "导入的配置", args);
    case "delete_profile":
      find(args.id);
      fake.workspace.profiles = profiles.filter((e) => e.id !== args.id);
      for (const g of games(fake)) g.profile_ids = g.profile_ids.filter((p) => p !== args.id);
      return null;
    case "duplicate_profile": {
      const source = find(args.id);
      const copy = { id: newId("profile"), profile: { ...clone((args.draft as ProfileEntry["profile"] | null) ?? source.profile), name: String(args.name) } };
      profiles.push(copy);
      const game = games(fake).find((g) => g.profile_ids.includes(source.id));
      game?.profile_ids.push(copy.id);
      return clone(copy);
    }
    case "export_profile":
    case "restore_backup":
    case "export_diagnostics":
    case "open_location":
    case "preview_overlay":
    case "show_binding_window":
      return null;
    case "edit_game_library": {
      const edit = args.edit as Record<string, unknown>;
      const list = games(fake);
      const game = list.find((g) => g.id === edit.id);
      switch (edit.kind) {
        case "move":
          for (const id of edit.profile_ids as string[]) placeIn(fake, id, edit.game_id, edit.new_game_name);
          break;
        case "rename":
          if (list.some((g) => g !== game && g.name.toLowerCase() === String(edit.name).toLowerCase())) throw "已有同名游戏";
          if (game) game.name = String(edit.name);
          break;
        case "ungroup":
          (fake.workspace.settings as { games: Game[] }).games = list.filter((g) => g.id !== edit.id);
          break;
        case "set_default":
          if (game) game.default_profile = String(edit.profile_id);
          break;
        case "enable_rules":
          if (game) game.use_game_rules = edit.enabled === true;
          break;
        case "set_rules":
          if (game) game.switching = clone(edit.switching as Record<string, unknown>);
          break;
        default:
          throw `unknown edit ${String(edit.kind)}`;
      }
      return clone(fake.workspace.settings);
    }
    case "copy_profile_code":
      fake.clipboard = `PV1.${encode({ profile: args.profile, gameName: args.gameName })}`;
      return null;
    case "copy_game_code": {
      const game = games(fake).find((g) => g.id === args.gameId);
      fake.clipboard = `PVG1.${encode({ name: game?.name, profiles: game?.profile_ids.map((id) => find(id).profile) })}`;
      return null;
    }
    case "copy_community_code":
      fake.clipboard = String(args.code);
      return null;
    case "read_profile_code":
      return fake.clipboard;
    case "preview_shared_profile":
      return sharedProfile(fake, args.source as Record<string, unknown>);
    case "import_shared_profile": {
      const preview = sharedProfile(fake, args.source as Record<string, unknown>);
      return addEntry(fake, String((preview.profile as { name: string }).name), args);
    }
    case "preview_shared_game": {
      const data = decode(String(args.code).slice(5));
      const members = (data.profiles as ProfileEntry["profile"][] | undefined) ?? [];
      return {
        name: data.name,
        profiles: members.map((p) => ({ name: p.name, output: p.virtual_gamepad ?? "none", layers: 1 + (p.layers?.length ?? 0) })),
        default_profile: 0,
        use_game_rules: false,
        custom_filters: members.reduce((n, p) => n + customFilters(p), 0),
      };
    }
    case "import_shared_game": {
      const data = decode(String(args.code).slice(5));
      const id = newId("game");
      const members = ((data.profiles as ProfileEntry["profile"][] | undefined) ?? []).map((p) => {
        const created = { id: newId("profile"), profile: clone(p) };
        profiles.push(created);
        return created.id;
      });
      games(fake).push({ id, name: String(args.name), profile_ids: members, default_profile: members[0] ?? null, last_profile: null, use_game_rules: false, switching: null });
      return id;
    }
    case "read_import_file": {
      const file = (fake as unknown as { files?: Record<string, { name: string; bytes: number[] }> }).files?.[String(args.path)];
      if (!file) throw "请通过文件对话框选择文件。";
      return clone(file);
    }
    case "preview_jsm": {
      if (fake.jsmReport) return fake.jsmReport;
      const files = args.files as { name: string; text: string }[];
      const lines = files.flatMap((f) =>
        f.text
          .split("\n")
          .map((source, i) => ({ file: f.name, line: i + 1, source: source.trim() }))
          .filter((l) => l.source !== "" && !l.source.startsWith("#"))
          .map((l) => ({
            ...l,
            status: l.source.includes("???") ? "skipped" : l.source.includes("GYRO") ? "approximate" : "converted",
            message: l.source.includes("???") ? "此命令暂不能迁移" : l.source.includes("GYRO") ? "已转换体感灵敏度、纵横比例与快速转动倍率" : "",
          })),
      );
      const count = (status: string) => lines.filter((l) => l.status === status).length;
      return {
        profile: { name: "JoyShockMapper 配置", actions: lines.filter((l) => l.status !== "skipped"), gyro: { enabled: count("approximate") > 0 }, virtual_gamepad: "none" },
        converted: count("converted"),
        approximate: count("approximate"),
        skipped: count("skipped"),
        warnings: count("skipped") > 0 ? [`有 ${count("skipped")} 行未迁移，请查看逐行报告并补配。`] : [],
        lines,
      };
    }
    case "import_jsm":
      // As the program does: a mapping that emits is stopped first, and stays stopped.
      if (fake.snapshot.status.emitting) fake.setStatus({ state: "idle", emitting: false });
      return addEntry(fake, String(args.name), args, [{ name: "ZR", input: "right_trigger", output: "mouse:left" }]);
    case "batch_capture":
      // The program holds the engine's binding capture for the lease.
      fake.bindingCapture(args.action !== "stop");
      return null;
    case "open_binding_window": {
      const id = newId("binding");
      writeSession({
        id,
        language: fake.workspace.settings.language ?? "zh-CN",
        theme: String(args.theme),
        scope: args.scope,
        split: args.split === true,
        progress: args.progress,
        outcome: null,
        updates: 0,
      });
      return id;
    }
    case "binding_window_state": {
      const session = readSession();
      if (!session || (args.id !== null && args.id !== session.id)) throw "录入悬浮窗已关闭。";
      if (session.outcome && args.id !== null) writeSession(null);
      const { updates: _, ...state } = session;
      return state;
    }
    case "update_binding_window": {
      const session = readSession();
      if (!session || session.id !== args.id || session.outcome) throw "录入悬浮窗已关闭。";
      if (args.progress !== null) session.progress = args.progress;
      session.outcome = (args.finish as string | null) ?? null;
      session.updates++;
      writeSession(session);
      return null;
    }
    case "install_component": {
      const record = fake.componentRecord as Record<string, { status: string }>;
      record[String(args.kind)] = { status: "running" };
      return { rebootRequired: false, cancelled: false };
    }
    case "uninstall_component":
      return { rebootRequired: false, cancelled: false };
    case "repair_hidhide":
      return { rebootRequired: false, message: "HidHide 已就绪，引擎读取权限已确认。" };
    case "component_action":
      return null;
    case "check_pivora_update":
      return { state: "available", mode: "installer", version: "0.20.0", notes: "新增配置库与自动切换。\n修复若干问题。" };
    case "download_pivora_update": {
      const progress = args.progress as { id?: number; __pivora_channel__?: number };
      const id = progress.id ?? progress.__pivora_channel__ ?? 0;
      for (const received of [0, 4_000_000, 8_000_000]) fake.sendChannel(id, { received, total: 8_000_000 });
      return null;
    }
    case "install_pivora_update":
      throw "更新安装程序未能启动，请重试。";
    default:
      return NOT_HANDLED;
  }
}
