// The dialogs that create, import, copy, delete and regroup profiles.
import { type ReactNode, useState } from "react";
import { errorText } from "../bridge/client";
import { translateText } from "../i18n/translate";
import type { Settings } from "../bridge/types";
import { openBatchFill } from "../batch/session";
import { TextImportDialog } from "../textimport/TextImportDialog";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import type { LibraryDialog } from "./dialog-kinds";
import { Destination } from "./Destination";
import { type Game, gameOf, gamesOf } from "./games";
import { draftGame, TEMPLATES } from "./ops";
import { destinationArgs, destinationReady, duplicateName, NAME_LIMIT, NEW_GAME } from "./names";
import { ShareDialog } from "./ShareDialog";
import { format } from "./text";
import { libraryView } from "./view-state";

type Props<K extends LibraryDialog["kind"]> = PageProps & { view: Extract<LibraryDialog, { kind: K }> };

/** Runs a dialog's command through the shell's runner; failures stay in the dialog. */
function useDialogRun(props: PageProps) {
  const [error, setError] = useState<string>();
  const run = async (operation: () => Promise<void>) => {
    setError(undefined);
    try {
      await props.store.runner.run(operation, { reportToCaller: true });
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  return { error, run, setError };
}

export function LibraryDialogs(props: PageProps) {
  const dialog = props.state.dialog;
  if (dialog?.kind !== "library") return null;
  const view = dialog.view;
  switch (view.kind) {
    case "new":
      return <NewProfileDialog {...props} view={view} />;
    case "importToml":
      return <ImportTomlDialog {...props} view={view} />;
    case "textImport":
      return <TextImportDialog {...props} destination={view.destination} />;
    case "share":
      return <ShareDialog {...props} entry={view.entry} destination={view.destination} />;
    case "delete":
      return <DeleteDialog {...props} view={view} />;
    case "duplicate":
      return <DuplicateDialog {...props} view={view} />;
    case "move":
      return <MoveDialog {...props} view={view} />;
    case "renameGame":
      return <RenameGameDialog {...props} view={view} />;
    case "ungroup":
      return <UngroupDialog {...props} view={view} />;
  }
}

function Actions(props: { busy: boolean; submit: string; disabled: boolean; onCancel(): void; danger?: boolean; children?: ReactNode }) {
  return (
    <>
      {props.children}
      <button type="button" className="button" disabled={props.busy} onClick={props.onCancel}>
        取消
      </button>
      <button type="submit" className={`button ${props.danger ? "danger" : "primary"}`} disabled={props.disabled}>
        {props.submit}
      </button>
    </>
  );
}

function NewProfileDialog({ store, state, view }: Props<"new">) {
  const games = gamesOf(state.workspace?.settings);
  const [destination, setDestination] = useState(view.destination ?? draftGame(store) ?? NEW_GAME);
  const [gameName, setGameName] = useState("");
  const [template, setTemplate] = useState(view.template ?? "blank");
  const [name, setName] = useState(() => {
    if (destination === NEW_GAME) return translateText("默认配置");
    if (state.snapshot?.status.ui_navigation === true) return format("新游戏配置 {0}{1}", (state.workspace?.profiles.length ?? 0) + 1, "");
    return "";
  });
  const { error, run } = useDialogRun({ store, state });
  const newGame = destination === NEW_GAME;
  const ready = !state.busy && name.trim() !== "" && destinationReady(destination, gameName);
  const submit = async () => {
    let created = false;
    await run(async () => {
      const bridge = store.bridge!;
      const entry = await bridge.invoke("create_profile", { name: name.trim(), template, ...destinationArgs(destination, gameName) });
      await store.loadWorkspace(entry.id);
      store.closeDialog();
      store.navigate("games");
      store.toast("配置已创建", false);
      created = true;
    });
    // The fill opens once the creating operation has ended, as it refuses to open while one runs.
    if (created && (template === "shooter" || template === "adventure")) openBatchFill(store, false);
  };
  return (
    <Dialog
      title={newGame ? "新建游戏" : "新建配置"}
      description={newGame ? "为这个游戏创建第一份配置。" : "选择一个起点，为游戏建立独立配置。"}
      className="wide"
      onClose={() => store.closeDialog()}
      onSubmit={() => ready && void submit()}
      error={error}
      actions={<Actions busy={state.busy} submit="创建配置" disabled={!ready} onCancel={() => store.closeDialog()} />}
    >
      <Destination games={games} value={destination} newGameName={gameName} disabled={state.busy} onChange={setDestination} onNewGameName={setGameName} />
      <label className="stacked">
        <span className="field-label">配置名称</span>
        <input className="text-entry" required maxLength={NAME_LIMIT} value={name} disabled={state.busy} onChange={(e) => setName(e.target.value)} />
      </label>
      <fieldset className="template-list">
        <legend className="field-label">配置模板</legend>
        {TEMPLATES.map(([id, label, text]) => (
          <label key={id} className={`template ${template === id ? "chosen" : ""}`}>
            <input type="radio" name="template" value={id} checked={template === id} disabled={state.busy} onChange={() => setTemplate(id)} />
            <span className="template-name">{label}</span>
            <span className="muted small">{text}</span>
          </label>
        ))}
      </fieldset>
    </Dialog>
  );
}

function ImportTomlDialog({ store, state, view }: Props<"importToml">) {
  const games = gamesOf(state.workspace?.settings);
  const [destination, setDestination] = useState(view.destination);
  const [gameName, setGameName] = useState(view.gameName ?? "");
  const { error, run } = useDialogRun({ store, state });
  const ready = !state.busy && destinationReady(destination, gameName);
  const submit = () =>
    run(async () => {
      const entry = await store.bridge!.invoke("import_profile", { content: view.content, ...destinationArgs(destination, gameName) });
      await store.loadWorkspace(entry.id);
      store.closeDialog();
      store.toast("已导入为一份新配置", false);
    });
  return (
    <Dialog
      title="导入 TOML 配置"
      onClose={() => store.closeDialog()}
      onSubmit={() => ready && void submit()}
      error={error}
      actions={<Actions busy={state.busy} submit="添加到本地" disabled={!ready} onCancel={() => store.closeDialog()} />}
    >
      <p className="preview-name" translate="no">
        {view.name}
      </p>
      <Destination games={games} value={destination} newGameName={gameName} disabled={state.busy} onChange={setDestination} onNewGameName={setGameName} />
    </Dialog>
  );
}

function DeleteDialog({ store, state, view }: Props<"delete">) {
  const entry = state.workspace?.profiles.find((e) => e.id === view.id);
  const name = state.draft?.id === view.id ? state.draft.profile.name : (entry?.profile.name ?? "");
  const { error, run } = useDialogRun({ store, state });
  const submit = () =>
    run(async () => {
      await store.bridge!.invoke("delete_profile", { id: view.id });
      await store.loadWorkspace(store.getState().draft?.id === view.id ? null : undefined);
      store.closeDialog();
      store.toast("配置已删除", false);
    });
  return (
    <Dialog
      title="删除这份配置？"
      onClose={() => store.closeDialog()}
      onSubmit={() => void submit()}
      error={error}
      actions={<Actions busy={state.busy} submit="删除配置" danger disabled={state.busy} onCancel={() => store.closeDialog()} />}
    >
      <p translate="no">{format("将删除「{0}」、保存备份及引用它的自动切换规则。", name)}</p>
    </Dialog>
  );
}

function DuplicateDialog({ store, state, view }: Props<"duplicate">) {
  const entry = state.workspace?.profiles.find((e) => e.id === view.id);
  const own = state.draft?.id === view.id ? state.draft : entry;
  const [name, setName] = useState(() => duplicateName(own?.profile.name ?? ""));
  const { error, run } = useDialogRun({ store, state });
  const ready = !state.busy && name.trim() !== "";
  const submit = () =>
    run(async () => {
      const dirtyDraft = state.draft?.id === view.id && store.flags.dirty ? state.draft.profile : null;
      const copy = await store.bridge!.invoke("duplicate_profile", { id: view.id, name: name.trim(), draft: dirtyDraft });
      await store.loadWorkspace(store.flags.dirty ? undefined : copy.id);
      store.closeDialog();
      store.toast("配置已创建", false);
    });
  return (
    <Dialog
      title="创建配置副本"
      onClose={() => store.closeDialog()}
      onSubmit={() => ready && void submit()}
      error={error}
      actions={<Actions busy={state.busy} submit="创建配置" disabled={!ready} onCancel={() => store.closeDialog()} />}
    >
      <label className="stacked">
        <span className="field-label">配置名称</span>
        <input className="text-entry" required maxLength={NAME_LIMIT} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
    </Dialog>
  );
}

/** Runs a game-library edit; the returned settings replace the workspace's. */
async function editLibrary(props: PageProps, edit: Record<string, unknown>): Promise<Settings> {
  const settings = await props.store.bridge!.invoke("edit_game_library", { edit });
  props.store.replaceSettings(settings);
  return settings;
}

function MoveDialog({ store, state, view }: Props<"move">) {
  const games = gamesOf(state.workspace?.settings);
  const current = new Set(view.ids.map((id) => gameOf(games, id)?.id));
  const [destination, setDestination] = useState(() =>
    games.length === 0 ? NEW_GAME : (games.find((g) => !current.has(g.id))?.id ?? ""),
  );
  const [gameName, setGameName] = useState("");
  const { error, run } = useDialogRun({ store, state });
  const ready = !state.busy && destinationReady(destination, gameName);
  const submit = () =>
    run(async () => {
      const args = destinationArgs(destination, gameName);
      const before = new Set(games.map((g) => g.id));
      const settings = await editLibrary({ store, state }, { kind: "move", profile_ids: view.ids, game_id: args.gameId, new_game_name: args.newGameName });
      const created = gamesOf(settings).find((g) => !before.has(g.id));
      libraryView(store).set({ selection: new Set(), browse: args.gameId ?? created?.id ?? "" });
      store.closeDialog();
    });
  return (
    <Dialog
      title="移至游戏"
      onClose={() => store.closeDialog()}
      onSubmit={() => ready && void submit()}
      error={error}
      actions={<Actions busy={state.busy} submit="移至游戏" disabled={!ready} onCancel={() => store.closeDialog()} />}
    >
      <Destination games={games} value={destination} newGameName={gameName} disabled={state.busy} onChange={setDestination} onNewGameName={setGameName} />
      <p className="muted">移动后，原游戏中指向这些配置的专用切换规则会移除。</p>
    </Dialog>
  );
}

function findGame(props: PageProps, id: string): Game | undefined {
  return gamesOf(props.state.workspace?.settings).find((g) => g.id === id);
}

function RenameGameDialog({ store, state, view }: Props<"renameGame">) {
  const [name, setName] = useState(findGame({ store, state }, view.id)?.name ?? "");
  const { error, run } = useDialogRun({ store, state });
  const ready = !state.busy && name.trim() !== "";
  const submit = () =>
    run(async () => {
      await editLibrary({ store, state }, { kind: "rename", id: view.id, name: name.trim() });
      store.closeDialog();
    });
  return (
    <Dialog
      title="重命名游戏"
      onClose={() => store.closeDialog()}
      onSubmit={() => ready && void submit()}
      error={error}
      actions={<Actions busy={state.busy} submit="保存" disabled={!ready} onCancel={() => store.closeDialog()} />}
    >
      <label className="stacked">
        <span className="field-label">游戏名称</span>
        <input className="text-entry" required maxLength={NAME_LIMIT} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
    </Dialog>
  );
}

function UngroupDialog({ store, state, view }: Props<"ungroup">) {
  const game = findGame({ store, state }, view.id);
  const { error, run } = useDialogRun({ store, state });
  const submit = () =>
    run(async () => {
      await editLibrary({ store, state }, { kind: "ungroup", id: view.id });
      libraryView(store).set({ browse: "", selection: new Set() });
      store.closeDialog();
    });
  return (
    <Dialog
      title="解散游戏分组"
      onClose={() => store.closeDialog()}
      onSubmit={() => void submit()}
      error={error}
      actions={<Actions busy={state.busy} submit="解散游戏分组" danger disabled={state.busy} onCancel={() => store.closeDialog()} />}
    >
      <p className="preview-name" translate="no">
        {game?.name ?? ""}
      </p>
      <p>配置将移到「未归类」，该游戏的专用切换规则将移除。</p>
    </Dialog>
  );
}
