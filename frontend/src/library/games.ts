// The game library of the settings as the pages read it: which game holds a profile, the
// entries of a browsed group and the quick choice of the profile picker.
import type { ProfileEntry, Settings } from "../bridge/types";
import { ALL_GAMES } from "./names";

export interface Game {
  id: string;
  name: string;
  profile_ids: string[];
  default_profile?: string | null;
  last_profile?: string | null;
  use_game_rules?: boolean;
  switching?: Record<string, unknown> | null;
}

export function gamesOf(settings: Settings | undefined): Game[] {
  return Array.isArray(settings?.games) ? (settings.games as Game[]) : [];
}

export function gameOf(games: readonly Game[], profileId: string | undefined): Game | undefined {
  return profileId === undefined ? undefined : games.find((g) => g.profile_ids.includes(profileId));
}

/** The entries of a browse value: a game id, "" for uncategorised, or all games. */
export function entriesOf(profiles: readonly ProfileEntry[], games: readonly Game[], browse: string): ProfileEntry[] {
  if (browse === ALL_GAMES) return [...profiles];
  if (browse === "") return profiles.filter((e) => !gameOf(games, e.id));
  const game = games.find((g) => g.id === browse);
  return game ? game.profile_ids.flatMap((id) => profiles.filter((e) => e.id === id)) : [];
}

/** The profile picker's quick choice for a game: its last profile, its default, or its first entry. */
export function quickChoice(game: Game, profiles: readonly ProfileEntry[]): { id: string; label: string } | undefined {
  const has = (id: string | null | undefined) => id != null && game.profile_ids.includes(id) && profiles.some((e) => e.id === id);
  if (has(game.last_profile)) return { id: game.last_profile as string, label: "继续上次配置" };
  if (has(game.default_profile)) return { id: game.default_profile as string, label: "加载默认配置" };
  const first = game.profile_ids.find((id) => profiles.some((e) => e.id === id));
  return first ? { id: first, label: "加载" } : undefined;
}

/** Search over profile names (the draft's own name for the draft) and game names. */
export function searchEntries(
  entries: readonly ProfileEntry[],
  games: readonly Game[],
  query: string,
  draft: ProfileEntry | undefined,
): ProfileEntry[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...entries];
  return entries.filter((e) => {
    const name = (e.id === draft?.id ? draft.profile.name : e.profile.name).toLowerCase();
    const game = gameOf(games, e.id)?.name.toLowerCase() ?? "";
    return name.includes(q) || game.includes(q);
  });
}

/** Whether an action of the profile or its layers lacks its controller input. */
export function lacksInput(profile: ProfileEntry["profile"]): boolean {
  const actions = [...profile.actions, ...(profile.layers ?? []).flatMap((l) => l.actions)];
  return actions.some((a) => (a.input ?? "").trim() === "");
}
