// "配置库": profiles grouped by game, searched, selected and managed; and the community source.
import { useState } from "react";
import type { ProfileEntry } from "../bridge/types";
import { engineActive } from "../shell/derived";
import type { PageProps } from "../ui/MainWindow";
import { OUTPUT_NAMES } from "./catalogue";
import { CommunityList } from "./CommunityList";
import { entriesOf, gameOf, gamesOf, searchEntries } from "./games";
import { ALL_GAMES, NAME_LIMIT, NEW_GAME } from "./names";
import { SAVE_FIRST, copyGameCode, copyProfileCode, draftGame, exportProfile, open, openCreating, profileOf, readFile, restoreBackup, setDefault, openLocation } from "./ops";
import { errorText } from "../bridge/client";
import { useLibraryView } from "./view-state";
import { DropMenu } from "../ui/DropMenu";

/** Opens the TOML import: the file first, then the dialog with its name and destination. */
async function importToml(props: PageProps, browse: string | undefined): Promise<void> {
  const { store } = props;
  if (store.getState().busy || store.calibrating || store.measuring) return;
  if (store.flags.dirty) {
    store.toast(SAVE_FIRST, true);
    return;
  }
  try {
    const file = await readFile(store, "toml");
    if (!file) return;
    const info = await store.bridge!.invoke("preview_profile_import", { content: file.text });
    const games = gamesOf(store.getState().workspace?.settings);
    const byName = games.find((g) => info.game_name && g.name.trim().toLowerCase() === info.game_name.trim().toLowerCase());
    const current = browse && games.some((g) => g.id === browse) ? browse : undefined;
    openCreating(store, { kind: "importToml", content: file.text, name: info.name, gameName: info.game_name, destination: current ?? byName?.id ?? "" });
  } catch (failure) {
    store.toast(errorText(failure), true);
  }
}

export function LibraryPage(props: PageProps) {
  const { store, state } = props;
  const [view, viewStore] = useLibraryView(store);
  const [query, setQuery] = useState("");
  const [renaming, setRenaming] = useState(false);
  const games = gamesOf(state.workspace?.settings);
  const profiles = state.workspace?.profiles ?? [];
  const browse = view.browse ?? (games.length > 0 ? ALL_GAMES : "");
  const realGame = games.find((g) => g.id === browse);
  const blocked = state.busy || store.calibrating || store.measuring;
  const group = entriesOf(profiles, games, browse === ALL_GAMES && games.length === 0 ? "" : browse);
  const shown = searchEntries(group, games, query, state.draft);
  const selection = [...view.selection].filter((id) => shown.some((e) => e.id === id));
  const status = state.snapshot?.status;
  const running = engineActive(status) ? status?.profile_id : undefined;
  const choose = (value: string) => {
    setQuery("");
    viewStore.set({ browse: value, selection: new Set() });
  };
  const toggle = (id: string) => {
    const next = new Set(view.selection);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    viewStore.set({ selection: next });
  };
  // All games names no game: a new profile goes with the edited profile's game, else into no
  // game; only "新建游戏" starts a game.
  const newProfileDestination = realGame ? realGame.id : browse === "" ? "" : games.length === 0 ? NEW_GAME : (draftGame(store) ?? "");

  return (
    <div className="library">
      <div className="library-toolbar card">
        <div className="segmented" role="group" aria-label="配置来源">
          <button type="button" className="button" aria-pressed={view.source === "local"} onClick={() => viewStore.set({ source: "local" })}>
            本地配置
          </button>
          <button type="button" className="button" aria-pressed={view.source === "community"} onClick={() => viewStore.set({ source: "community" })}>
            社区配置
          </button>
        </div>
        <div className="row">
          <button type="button" className="button" disabled={blocked} onClick={() => open(store, { kind: "share", destination: realGame?.id })}>
            输入配置码
          </button>
          <button type="button" className="button" disabled={blocked} onClick={() => openCreating(store, { kind: "new", destination: NEW_GAME })}>
            新建游戏
          </button>
          <button
            type="button"
            className="button primary"
            disabled={blocked}
            onClick={() => openCreating(store, { kind: "new", destination: newProfileDestination })}
          >
            新建配置
          </button>
          <DropMenu label="导入与文件">
            <button type="button" className="menu-item" disabled={blocked} onClick={() => void importToml(props, browse)}>
              导入 TOML 配置
            </button>
            <button
              type="button"
              className="menu-item"
              disabled={blocked}
              onClick={() => openCreating(store, { kind: "textImport", destination: realGame?.id ?? (browse === "" ? "" : undefined) })}
            >
              导入文本配置
            </button>
            <button type="button" className="menu-item" onClick={() => void openLocation(store, "profiles")}>
              打开配置文件夹
            </button>
            <button type="button" className="menu-item" onClick={() => store.navigate("switching")}>
              自动切换
            </button>
          </DropMenu>
        </div>
      </div>
      {view.source === "community" ? (
        <div className="card">
          <CommunityList
            disabled={blocked}
            onPreview={(entry) => open(store, { kind: "share", entry, destination: realGame?.id })}
            onContribute={() => void openLocation(store, "community")}
          />
        </div>
      ) : (
        <div className="library-body">
          <nav className="game-list card" aria-label="游戏">
            {games.length > 0 && (
              <button type="button" className="game-item" aria-pressed={browse === ALL_GAMES} onClick={() => choose(ALL_GAMES)}>
                <span>全部游戏</span>
                <span className="count">{profiles.length}</span>
              </button>
            )}
            {games.map((g) => (
              <button key={g.id} type="button" className="game-item" aria-pressed={browse === g.id} onClick={() => choose(g.id)}>
                <span translate="no">{g.name}</span>
                <span className="count">{entriesOf(profiles, games, g.id).length}</span>
              </button>
            ))}
            <button type="button" className="game-item" aria-pressed={browse === ""} onClick={() => choose("")}>
              <span>未归类</span>
              <span className="count">{entriesOf(profiles, games, "").length}</span>
            </button>
          </nav>
          <section className="card library-list">
            <header className="library-group-head">
              {realGame ? (
                <h2 translate="no">{realGame.name}</h2>
              ) : (
                <h2>{browse === ALL_GAMES ? "全部游戏" : "未归类"}</h2>
              )}
              {realGame && (
                <div className="row">
                  <button type="button" className="button" disabled={blocked || group.length === 0} onClick={() => void copyGameCode(store, realGame.id)}>
                    复制整组配置码
                  </button>
                  <DropMenu label="游戏操作">
                    <button type="button" className="menu-item" disabled={blocked} onClick={() => open(store, { kind: "renameGame", id: realGame.id })}>
                      重命名游戏
                    </button>
                    <button type="button" className="menu-item" disabled={blocked} onClick={() => open(store, { kind: "ungroup", id: realGame.id })}>
                      解散游戏分组
                    </button>
                  </DropMenu>
                </div>
              )}
            </header>
            <div className="row">
              <input
                type="search"
                className="text-entry search"
                placeholder="搜索配置名称…"
                aria-label="搜索配置名称"
                value={query}
                onChange={(e) => setQuery(e.target.value)}
              />
              <span className="muted" translate="no">
                {shown.length} / {group.length}
              </span>
              <label className="check">
                <input
                  type="checkbox"
                  checked={shown.length > 0 && selection.length === shown.length}
                  disabled={shown.length === 0}
                  onChange={(e) => viewStore.set({ selection: new Set(e.target.checked ? shown.map((x) => x.id) : []) })}
                />
                全选
              </label>
              {selection.length > 0 && (
                <button type="button" className="button" disabled={blocked} onClick={() => open(store, { kind: "move", ids: selection })}>
                  移至游戏 <span translate="no">({selection.length})</span>
                </button>
              )}
            </div>
            {shown.length === 0 && <p className="muted empty-list">{group.length > 0 ? "没有匹配的配置。" : "此分组还没有配置。"}</p>}
            <ul className="profile-list">
              {shown.map((entry) => (
                <ProfileRow
                  key={entry.id}
                  {...props}
                  entry={entry}
                  selected={view.selection.has(entry.id)}
                  onSelect={() => toggle(entry.id)}
                  allGames={browse === ALL_GAMES}
                  running={running === entry.id}
                  renaming={renaming && state.draft?.id === entry.id}
                  setRenaming={setRenaming}
                  blocked={blocked}
                />
              ))}
            </ul>
          </section>
        </div>
      )}
    </div>
  );
}

function ProfileRow(
  props: PageProps & {
    entry: ProfileEntry;
    selected: boolean;
    onSelect(): void;
    allGames: boolean;
    running: boolean;
    renaming: boolean;
    setRenaming(on: boolean): void;
    blocked: boolean;
  },
) {
  const { store, state, entry, blocked } = props;
  const isDraft = state.draft?.id === entry.id;
  const profile = profileOf(store, entry);
  const games = gamesOf(state.workspace?.settings);
  const game = gameOf(games, entry.id);
  const isDefault = game?.default_profile === entry.id;
  const dirty = isDraft && store.flags.dirty;
  return (
    <li className={`profile-row ${isDraft ? "current" : ""}`}>
      <input type="checkbox" aria-label="选择配置" checked={props.selected} onChange={props.onSelect} />
      <div className="profile-main">
        {props.renaming ? (
          <input
            className="text-entry"
            aria-label="配置名称"
            autoFocus
            maxLength={NAME_LIMIT}
            value={profile.name}
            onChange={(e) => store.updateBase((p) => void (p.name = e.target.value))}
            onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), props.setRenaming(false))}
            onBlur={() => props.setRenaming(false)}
          />
        ) : (
          <strong translate="no">{profile.name}</strong>
        )}
        <div className="row badges">
          {isDraft && <span className="badge accent">当前配置</span>}
          {props.running && <span className="badge live">引擎使用中</span>}
          {props.allGames && (game ? <span className="badge" translate="no">{game.name}</span> : <span className="badge">未归类</span>)}
          {isDefault && <span className="badge">默认配置</span>}
          <span className="muted small">{OUTPUT_NAMES[profile.virtual_gamepad ?? "none"] ?? ""}</span>
        </div>
      </div>
      <div className="row">
        {isDraft ? (
          <button type="button" className="button" disabled={blocked} onClick={() => props.setRenaming(true)}>
            重命名
          </button>
        ) : (
          <button type="button" className="button" disabled={blocked} onClick={() => store.chooseProfile(entry.id)}>
            加载
          </button>
        )}
        <DropMenu label="更多操作" title="更多操作" className="align-end">
          <button type="button" className="menu-item" disabled={blocked} onClick={() => void copyProfileCode(store, entry)}>
            复制配置码
          </button>
          <button type="button" className="menu-item" disabled={blocked} onClick={() => open(store, { kind: "duplicate", id: entry.id })}>
            创建配置副本
          </button>
          <button type="button" className="menu-item" disabled={blocked} onClick={() => open(store, { kind: "move", ids: [entry.id] })}>
            移至游戏
          </button>
          {game && !isDefault && (
            <button type="button" className="menu-item" disabled={blocked} onClick={() => void setDefault(store, game.id, entry.id)}>
              设为默认配置
            </button>
          )}
          <button type="button" className="menu-item" disabled={blocked} onClick={() => void exportProfile(store, entry)}>
            导出
          </button>
          {isDraft && (
            <button type="button" className="menu-item" disabled={blocked || dirty} onClick={() => void restoreBackup(store, entry.id)}>
              恢复上一份保存
            </button>
          )}
          <button type="button" className="menu-item danger" disabled={blocked} onClick={() => open(store, { kind: "delete", id: entry.id })}>
            删除
          </button>
        </DropMenu>
      </div>
    </li>
  );
}
