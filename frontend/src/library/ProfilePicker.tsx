// The toolbar's profile picker "选择配置": local profiles by game with a quick choice, or the
// community catalogue.
import { Fragment, useState } from "react";
import type { ProfileEntry } from "../bridge/types";
import type { PageProps } from "../ui/MainWindow";
import { Dialog } from "../ui/Dialog";
import { CommunityList } from "./CommunityList";
import { entriesOf, gameOf, gamesOf, quickChoice, searchEntries } from "./games";
import { ALL_GAMES, NEW_GAME } from "./names";
import { open, openCreating, openLocation } from "./ops";

/** The toolbar button's text: "game / profile", the profile alone, or the prompt. */
export function pickerLabel(state: PageProps["state"]): string | undefined {
  const draft = state.draft;
  if (!draft) return undefined;
  const game = gameOf(gamesOf(state.workspace?.settings), draft.id);
  // While the name is being typed anew, the stored name stands for the profile.
  const name = draft.profile.name.trim() !== "" ? draft.profile.name : (state.workspace?.profiles.find((e) => e.id === draft.id)?.profile.name ?? "");
  return game ? `${game.name} / ${name}` : name;
}

export function ProfilePicker({ store, state }: PageProps) {
  const games = gamesOf(state.workspace?.settings);
  const profiles = state.workspace?.profiles ?? [];
  const [source, setSource] = useState<"local" | "community">("local");
  const [browse, setBrowse] = useState(() => gameOf(games, state.draft?.id)?.id ?? (games.length > 0 ? ALL_GAMES : ""));
  const [query, setQuery] = useState("");
  const disabled = state.busy || store.calibrating;
  const realGame = games.find((g) => g.id === browse);
  const group = entriesOf(profiles, games, browse);
  const shown = searchEntries(group, games, query, state.draft);
  const quick = realGame ? quickChoice(realGame, profiles) : undefined;
  const close = () => {
    store.closeDialog();
    requestAnimationFrame(() => {
      if (!store.getState().dialog) document.querySelector<HTMLElement>("[data-profile-picker]")?.focus();
    });
  };
  const choose = (id: string) => {
    store.closeDialog();
    store.chooseProfile(id);
  };
  const name = (e: ProfileEntry) => (e.id === state.draft?.id ? state.draft.profile.name : e.profile.name);
  const row = (e: ProfileEntry) => (
    <button
      key={e.id}
      type="button"
      className="choice-option"
      aria-pressed={e.id === state.draft?.id}
      disabled={disabled}
      onClick={() => (e.id === state.draft?.id ? close() : choose(e.id))}
    >
      <span translate="no">{name(e)}</span>
      {e.id === state.draft?.id && <span className="badge accent">当前配置</span>}
    </button>
  );
  const grouped =
    browse === ALL_GAMES
      ? [
          ...games.map((g) => ({ key: g.id, title: g.name, translated: false, entries: shown.filter((e) => gameOf(games, e.id)?.id === g.id) })),
          { key: "", title: "未归类", translated: true, entries: shown.filter((e) => !gameOf(games, e.id)) },
        ].filter((g) => g.entries.length > 0)
      : undefined;

  return (
    <Dialog
      title="选择配置"
      className="wide picker"
      onClose={close}
      actions={
        source === "local" ? (
          <>
            <button type="button" className="button" onClick={close}>
              取消选择
            </button>
            <button
              type="button"
              className="button primary"
              disabled={disabled}
              onClick={() => openCreating(store, { kind: "new", destination: realGame?.id ?? (browse === "" ? "" : games.length === 0 ? NEW_GAME : undefined) })}
            >
              新建配置
            </button>
          </>
        ) : undefined
      }
    >
      <div className="segmented" role="group" aria-label="配置来源">
        <button type="button" className="button" aria-pressed={source === "local"} onClick={() => setSource("local")}>
          本地配置
        </button>
        <button type="button" className="button" aria-pressed={source === "community"} onClick={() => setSource("community")}>
          社区配置
        </button>
      </div>
      {source === "community" ? (
        <CommunityList
          disabled={disabled}
          onPreview={(entry) => open(store, { kind: "share", entry, destination: realGame?.id })}
          onContribute={() => void openLocation(store, "community")}
        />
      ) : (
        <div className="picker-body">
          <div className="picker-games">
            {games.length > 0 && (
              <button type="button" className="game-item" aria-pressed={browse === ALL_GAMES} onClick={() => setBrowse(ALL_GAMES)}>
                全部游戏
              </button>
            )}
            {games.map((g) => (
              <button key={g.id} type="button" className="game-item" aria-pressed={browse === g.id} onClick={() => setBrowse(g.id)}>
                <span translate="no">{g.name}</span>
              </button>
            ))}
            <button type="button" className="game-item" aria-pressed={browse === ""} onClick={() => setBrowse("")}>
              未归类
            </button>
          </div>
          <div className="picker-list">
            {quick && quick.id !== state.draft?.id && (
              <button type="button" className="button primary" disabled={disabled} onClick={() => choose(quick.id)}>
                {quick.label}
                <span translate="no">{` · ${profiles.find((e) => e.id === quick.id)?.profile.name ?? ""}`}</span>
              </button>
            )}
            <label className="choice-search">
              <span className="visually-hidden">搜索配置名称</span>
              <input type="search" placeholder="搜索配置名称…" value={query} onChange={(e) => setQuery(e.target.value)} />
            </label>
            {shown.length === 0 && <p className="muted">{group.length > 0 ? "没有匹配的配置。" : "此分组还没有配置。"}</p>}
            <div className="choice-list">
              {grouped
                ? grouped.map((g) => (
                    <Fragment key={g.key}>
                      <p className="choice-heading" translate={g.translated ? undefined : "no"}>
                        {g.title}
                      </p>
                      {g.entries.map(row)}
                    </Fragment>
                  ))
                : shown.map(row)}
            </div>
          </div>
        </div>
      )}
    </Dialog>
  );
}
