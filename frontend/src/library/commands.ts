// The program's commands of the library, sharing, switching, fill, import, component and update
// pages, added to the client's command table.
import type { ComponentKind, Profile, ProfileEntry, Settings } from "../bridge/types";
import type { Progress, FillScope } from "../batch/fill";
import type { ConversionReport, ImportFile } from "../textimport/decode";
import type { CheckResult } from "../settings/update";

type Destination = { gameId: string | null; newGameName: string | null };
export type ShareSource = { kind: "code"; code: string } | { kind: "community"; content: string; sha256: string };
export interface SharedProfilePreview {
  profile: Profile;
  game_name: string | null;
  /** How many custom filter scripts the import switches off. */
  custom_filters: number;
}
export interface SharedGamePreview {
  name: string;
  profiles: { name: string; output: string; layers: number }[];
  default_profile: number | null;
  use_game_rules: boolean;
  /** How many custom filter scripts the import switches off. */
  custom_filters: number;
}
export interface BindingWindowState {
  id: string;
  language: string;
  theme: "light" | "dark";
  scope: FillScope;
  split: boolean;
  progress: Progress;
  outcome: null | "keep" | "return";
}
type ComponentReply = { rebootRequired: boolean; cancelled: boolean };

declare module "../bridge/types" {
  interface Commands {
    create_profile: { args: { name: string; template: string } & Destination; result: ProfileEntry };
    preview_profile_import: { args: { content: string }; result: { name: string; game_name: string | null } };
    import_profile: { args: { content: string } & Destination; result: ProfileEntry };
    delete_profile: { args: { id: string }; result: unknown };
    duplicate_profile: { args: { id: string; name: string; draft: Profile | null }; result: ProfileEntry };
    export_profile: { args: { id: string; path: string }; result: unknown };
    restore_backup: { args: { id: string }; result: unknown };
    copy_profile_code: { args: { profile: Profile; gameName: string | null }; result: unknown };
    copy_game_code: { args: { gameId: string; draft: ProfileEntry | null }; result: unknown };
    read_profile_code: { args: Record<string, never>; result: string };
    preview_shared_profile: { args: { source: ShareSource }; result: SharedProfilePreview };
    preview_shared_game: { args: { code: string }; result: SharedGamePreview };
    import_shared_profile: { args: { source: ShareSource } & Destination; result: ProfileEntry };
    import_shared_game: { args: { code: string; name: string }; result: string };
    copy_community_code: { args: { code: string }; result: unknown };
    read_import_file: { args: { path: string }; result: { name: string; bytes: number[] | string } };
    preview_jsm: { args: { files: ImportFile[] }; result: ConversionReport };
    import_jsm: { args: { files: ImportFile[]; name: string } & Destination; result: ProfileEntry };
    preview_overlay: { args: Record<string, never>; result: unknown };
    batch_capture: { args: { id: string; action: "start" | "renew" | "stop" }; result: unknown };
    open_binding_window: { args: { scope: FillScope; progress: Progress; split: boolean; theme: "light" | "dark" }; result: string };
    binding_window_state: { args: { id: string | null }; result: BindingWindowState };
    update_binding_window: { args: { id: string; progress: Progress | null; finish: null | "return" | "keep" }; result: unknown };
    show_binding_window: { args: { id: string }; result: unknown };
    install_component: { args: { kind: ComponentKind }; result: ComponentReply };
    uninstall_component: { args: { kind: ComponentKind; method: string }; result: ComponentReply };
    repair_hidhide: { args: Record<string, never>; result: { rebootRequired: boolean; message: string } };
    component_action: { args: { action: "allow" | "hide" | "show" | "restore"; deviceId: string; xinput: boolean }; result: unknown };
    export_diagnostics: { args: { path: string }; result: unknown };
    check_pivora_update: { args: { source: string }; result: CheckResult };
    download_pivora_update: { args: { source: string; version: string; progress: unknown }; result: unknown };
    install_pivora_update: { args: { source: string; version: string }; result: unknown };
  }
}

export type { Settings };
