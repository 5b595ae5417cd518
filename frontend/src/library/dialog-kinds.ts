// The dialogs of the library and its neighbours that the shell shows over any page.
import type { CommunityEntry } from "./catalogue";

export type LibraryDialog =
  | { kind: "new"; template?: string; destination?: string }
  | { kind: "importToml"; content: string; name: string; gameName: string | null; destination: string }
  | { kind: "textImport"; destination?: string }
  | { kind: "share"; entry?: CommunityEntry; destination?: string }
  | { kind: "delete"; id: string }
  | { kind: "duplicate"; id: string }
  | { kind: "move"; ids: string[] }
  | { kind: "renameGame"; id: string }
  | { kind: "ungroup"; id: string };
