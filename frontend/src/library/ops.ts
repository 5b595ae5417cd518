// The library's operations over the shell: opening its dialogs with their refusals, and the
// steps after a command (reload, draft switch, toast).
import type { Profile, ProfileEntry } from "../bridge/types";
import { translateText } from "../i18n/translate";
import type { ShellStore } from "../shell/store";
import { decodeText, type DecodedFile } from "../textimport/decode";
import type { LibraryDialog } from "./dialog-kinds";
import { gameOf, gamesOf, lacksInput } from "./games";
import { exportFileName } from "./names";

export const SAVE_FIRST = "请先保存或撤销当前配置的修改。";
export const NEEDS_INPUT = "请先给待绑定的动作设置手柄输入。";

export const TEMPLATES: readonly [string, string, string][] = [
  ["shooter", "射击与体感", "扳机瞄准和开火，左摇杆移动，配好常用动作后连续填键。"],
  ["adventure", "动作与探索", "右摇杆控制视角，预设攻击、闪避和交互，创建后可以连续填键。"],
  ["blank", "空白配置", "从头添加自己的动作"],
  ["keyboard", "键鼠与体感", "左摇杆 WASD，扳机瞄准开火"],
  ["gyro", "只使用体感", "按住左扳机控制鼠标视角"],
  ["gamepad", "虚拟手柄", "预填标准按键、摇杆和扳机"],
  ["gyro-gamepad", "手柄与体感", "按住左扳机，将体感输出到右摇杆"],
  ["cursor", "光标操作", "左摇杆移动，A 确认，B 右键"],
];

/** Opens one of the program's folders or pages; a failure is toasted. */
export function openLocation(store: ShellStore, kind: string): Promise<unknown> {
  const bridge = store.bridge;
  return bridge ? store.runner.run(() => bridge.invoke("open_location", { kind })) : Promise.resolve();
}

export function open(store: ShellStore, view: LibraryDialog): void {
  store.openDialog({ kind: "library", view });
}

/** The dialogs that create a profile: refused while anything runs or the draft has edits. */
export function openCreating(store: ShellStore, view: LibraryDialog): void {
  const s = store.getState();
  if (s.busy || store.calibrating || store.measuring) return;
  if (store.flags.dirty) {
    store.toast(SAVE_FIRST, true);
    return;
  }
  store.capture.cancel();
  open(store, view);
}

/** The game the draft belongs to, as a destination value ("" for none). */
export function draftGame(store: ShellStore): string | undefined {
  const s = store.getState();
  return gameOf(gamesOf(s.workspace?.settings), s.draft?.id)?.id;
}

export function profileOf(store: ShellStore, entry: ProfileEntry): Profile {
  const draft = store.getState().draft;
  return draft?.id === entry.id ? draft.profile : entry.profile;
}

export async function readFile(store: ShellStore, kind: "toml" | "main" | "related"): Promise<DecodedFile | undefined> {
  const bridge = store.bridge;
  if (!bridge) return undefined;
  const extensions = kind === "toml" ? ["toml"] : kind === "main" ? ["txt", "jsm", "cfg", "conf", "toml"] : ["txt", "jsm", "cfg", "conf"];
  const path = await bridge.dialog.open({
    title: translateText(kind === "toml" ? "选择 Pivora 配置" : "选择文本配置文件"),
    filters: [{ name: translateText("配置文件列表"), extensions }],
  });
  if (typeof path !== "string") return undefined;
  const file = await bridge.invoke("read_import_file", { path });
  const bytes = typeof file.bytes === "string" ? Uint8Array.from(atob(file.bytes), (c) => c.charCodeAt(0)) : Uint8Array.from(file.bytes);
  return decodeText(file.name, bytes);
}

export async function exportProfile(store: ShellStore, entry: ProfileEntry): Promise<unknown> {
  const bridge = store.bridge;
  if (!bridge) return;
  const s = store.getState();
  if (s.draft?.id === entry.id && store.flags.dirty) {
    await store.save();
    if (store.flags.dirty) return;
  }
  return store.runner.run(async () => {
    const path = await bridge.dialog.save({
      title: translateText("导出配置"),
      defaultPath: exportFileName(profileOf(store, entry).name),
      filters: [{ name: translateText("Pivora 配置"), extensions: ["toml"] }],
    });
    if (!path) return;
    await bridge.invoke("export_profile", { id: entry.id, path });
    store.toast("配置已导出", false);
  });
}

export function copyProfileCode(store: ShellStore, entry: ProfileEntry): Promise<unknown> {
  const bridge = store.bridge;
  const profile = profileOf(store, entry);
  if (!bridge) return Promise.resolve();
  if (lacksInput(profile)) {
    store.toast(NEEDS_INPUT, true);
    return Promise.resolve();
  }
  const game = gameOf(gamesOf(store.getState().workspace?.settings), entry.id);
  return store.runner.run(() => bridge.invoke("copy_profile_code", { profile, gameName: game?.name ?? null }), { success: "配置码已复制" });
}

export function copyGameCode(store: ShellStore, gameId: string): Promise<unknown> {
  const bridge = store.bridge;
  const s = store.getState();
  if (!bridge) return Promise.resolve();
  const game = gamesOf(s.workspace?.settings).find((g) => g.id === gameId);
  const draft = s.draft && store.flags.dirty && game?.profile_ids.includes(s.draft.id) ? s.draft : null;
  if (draft && lacksInput(draft.profile)) {
    store.toast(NEEDS_INPUT, true);
    return Promise.resolve();
  }
  return store.runner.run(() => bridge.invoke("copy_game_code", { gameId, draft }), { success: "整组配置码已复制" });
}

export function restoreBackup(store: ShellStore, id: string): Promise<unknown> {
  const bridge = store.bridge;
  if (!bridge) return Promise.resolve();
  return store.runner.run(
    async () => {
      await bridge.invoke("restore_backup", { id });
      await store.loadWorkspace(id);
    },
    { success: "已恢复上一份有效配置" },
  );
}

export function setDefault(store: ShellStore, gameId: string, profileId: string): Promise<unknown> {
  const bridge = store.bridge;
  if (!bridge) return Promise.resolve();
  return store.runner.run(async () => {
    store.replaceSettings(await bridge.invoke("edit_game_library", { edit: { kind: "set_default", id: gameId, profile_id: profileId } }));
  });
}
