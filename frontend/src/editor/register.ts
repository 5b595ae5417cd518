// Offers the setting catalogue to the command palette and routes its requests to the editor.
import type { ShellStore } from "../shell/store";
import { settingCatalogue } from "../tools/ShellTools";
import { entryByPath, settingEntries } from "./catalogue";

export function connectCatalogue(store: ShellStore): void {
  settingCatalogue.entries = settingEntries.map((entry) => ({ id: entry.path, label: entry.label, keywords: entry.keywords, tab: entry.tab }));
  settingCatalogue.request = (setting) => {
    const entry = entryByPath(setting.id);
    if (entry) store.requestSetting({ path: entry.path, label: entry.label, tab: entry.tab, section: entry.section });
  };
}
