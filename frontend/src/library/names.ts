// Names and values the library's dialogs propose or send: unique game names, export file names,
// share-code kinds and the destination choice.
import type { Game } from "./games";

export const NAME_LIMIT = 100;
export const NEW_GAME = "\u0000new-game";
export const ALL_GAMES = "\u0000all-games";
export const SHARE_CODE_LIMIT = 11_206_661;

const chars = (text: string) => Array.from(text);

/** The first `n` characters (code points) of a text. */
export function cut(text: string, n: number): string {
  return chars(text).slice(0, n).join("");
}

const key = (name: string) => name.trim().toLowerCase();

/** `wanted`, or it followed by " (2)", " (3)", … until no game has that name, within 100 characters. */
export function uniqueGameName(wanted: string, games: readonly Pick<Game, "name">[]): string {
  const taken = new Set(games.map((g) => key(g.name)));
  const base = wanted.trim();
  if (!taken.has(key(base))) return cut(base, NAME_LIMIT);
  for (let n = 2; ; n++) {
    const suffix = ` (${n})`;
    const name = cut(base, NAME_LIMIT - suffix.length) + suffix;
    if (!taken.has(key(name))) return name;
  }
}

export function gameNameTaken(name: string, games: readonly Pick<Game, "name">[]): boolean {
  return games.some((g) => key(g.name) === key(name));
}

/** The proposed export file name: characters Windows refuses become "-". */
export function exportFileName(profileName: string): string {
  return `${profileName.replace(/[<>:"/\\|?*]/g, "-")}.toml`;
}

export function duplicateName(name: string): string {
  return `${cut(name, 87)} · 副本`;
}

export type ShareCodeKind = "profile" | "game" | "community";

export function isCommunityCode(code: string): boolean {
  return /^PV-[0-9a-f]{8}$/i.test(code.trim());
}

export function shareCodeKind(code: string): ShareCodeKind | undefined {
  const text = code.trim();
  if (text.startsWith("PVG1.")) return "game";
  if (text.startsWith("PV1.")) return "profile";
  if (isCommunityCode(text)) return "community";
  return undefined;
}

/** The destination picker's value as the commands take it. */
export function destinationArgs(destination: string, newGameName: string): { gameId: string | null; newGameName: string | null } {
  if (destination === NEW_GAME) return { gameId: null, newGameName: newGameName.trim() };
  return { gameId: destination === "" ? null : destination, newGameName: null };
}

/** Whether a destination can be submitted: a new game needs a name of at most 100 characters. */
export function destinationReady(destination: string, newGameName: string): boolean {
  if (destination !== NEW_GAME) return true;
  const name = newGameName.trim();
  return name !== "" && chars(name).length <= NAME_LIMIT;
}
