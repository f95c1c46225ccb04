// The interface's text table: seven languages, one file of rows per screen
// group. The key list is the union of the groups' keys. Screens read texts
// by key through useTexts(); a key whose text is not written yet shows its
// own name, never an empty label.
import { ADMIN_TEXTS } from "./admin";
import { AI_TEXTS } from "./ai";
import { ASSISTANT_TEXTS } from "./assistant";
import { CHROME_TEXTS } from "./chrome";
import { COMMON_TEXTS } from "./common";
import { CONNECTION_TEXTS } from "./connections";
import { DIALOG_TEXTS } from "./dialogs";
import { BACKUP_TEXTS } from "./backup";
import { EDITOR_TEXTS } from "./editor";
import { ERDIAGRAM_TEXTS } from "./erdiagram";
import { EXPORT_TEXTS } from "./exportdialog";
import { IMPORT_TEXTS } from "./importwizard";
import { FEEDBACK_TEXTS } from "./feedback";
import { GRID_TEXTS } from "./grid";
import { MENU_TEXTS } from "./menus";
import { plural } from "./plural";
import { PROFILER_TEXTS } from "./profiler";
import { PROCESS_TEXTS } from "./processes";
import { STRUCTCOMPARE_TEXTS } from "./structcompare";
import { DATACOMPARE_TEXTS } from "./datacompare";
import { DATASEARCH_TEXTS } from "./datasearch";
import { QUERYBUILDER_TEXTS } from "./querybuilder";
import type { Row } from "./row";
import { SAMPLEDUMP_TEXTS } from "./sampledump";
import { SCHEMA_TEXTS } from "./schema";
import { SIDEBAR_TEXTS } from "./sidebar";
import { TRANSFERWIZARD_TEXTS } from "./transferwizard";
import { XMLIMPORT_TEXTS } from "./xmlimport";
import { TOOLS_TEXTS } from "./tools";
import { useAppStore } from "../store/appStore";

export type { Row };

// Every key belongs to exactly one group (the tests check it): a key in two
// groups would silently take the later group's row.
export const TEXT_GROUPS = {
  menus: MENU_TEXTS,
  connections: CONNECTION_TEXTS,
  sidebar: SIDEBAR_TEXTS,
  editor: EDITOR_TEXTS,
  grid: GRID_TEXTS,
  dialogs: DIALOG_TEXTS,
  exportdialog: EXPORT_TEXTS,
  importwizard: IMPORT_TEXTS,
  sampledump: SAMPLEDUMP_TEXTS,
  datasearch: DATASEARCH_TEXTS,
  transferwizard: TRANSFERWIZARD_TEXTS,
  xmlimport: XMLIMPORT_TEXTS,
  backup: BACKUP_TEXTS,
  schema: SCHEMA_TEXTS,
  admin: ADMIN_TEXTS,
  assistant: ASSISTANT_TEXTS,
  common: COMMON_TEXTS,
  chrome: CHROME_TEXTS,
  feedback: FEEDBACK_TEXTS,
  querybuilder: QUERYBUILDER_TEXTS,
  erdiagram: ERDIAGRAM_TEXTS,
  profiler: PROFILER_TEXTS,
  processes: PROCESS_TEXTS,
  structcompare: STRUCTCOMPARE_TEXTS,
  datacompare: DATACOMPARE_TEXTS,
  ai: AI_TEXTS,
  tools: TOOLS_TEXTS,
} as const;

export const WRITTEN = {
  ...MENU_TEXTS,
  ...CONNECTION_TEXTS,
  ...SIDEBAR_TEXTS,
  ...EDITOR_TEXTS,
  ...GRID_TEXTS,
  ...DIALOG_TEXTS,
  ...EXPORT_TEXTS,
  ...IMPORT_TEXTS,
  ...SAMPLEDUMP_TEXTS,
  ...DATASEARCH_TEXTS,
  ...TRANSFERWIZARD_TEXTS,
  ...XMLIMPORT_TEXTS,
  ...BACKUP_TEXTS,
  ...SCHEMA_TEXTS,
  ...ADMIN_TEXTS,
  ...ASSISTANT_TEXTS,
  ...COMMON_TEXTS,
  ...CHROME_TEXTS,
  ...FEEDBACK_TEXTS,
  ...QUERYBUILDER_TEXTS,
  ...ERDIAGRAM_TEXTS,
  ...PROFILER_TEXTS,
  ...PROCESS_TEXTS,
  ...STRUCTCOMPARE_TEXTS,
  ...DATACOMPARE_TEXTS,
  ...AI_TEXTS,
  ...TOOLS_TEXTS,
};

export type TextKey = keyof typeof WRITTEN;
export const TEXT_KEYS = Object.keys(WRITTEN) as readonly TextKey[];

export const LANGUAGES = ["bs", "hr", "sl", "en", "it", "de", "fr"] as const;
export type Language = (typeof LANGUAGES)[number];
export type Texts = Record<TextKey, string>;

// The full table of one language from written rows; a key without a row
// reads as its own name.
export function tableOf(lang: Language, written: Partial<Record<TextKey, readonly string[]>> = WRITTEN): Texts {
  const column = LANGUAGES.indexOf(lang);
  const out = {} as Texts;
  for (const key of TEXT_KEYS) out[key] = written[key]?.[column] ?? key;
  return out;
}

export const UI_TEXTS: Record<Language, Texts> = Object.fromEntries(
  LANGUAGES.map((l) => [l, tableOf(l)]),
) as Record<Language, Texts>;

// A hand-edited or unknown code falls back to English.
export function textsFor(lang: string | undefined): Texts {
  return (LANGUAGES as readonly string[]).includes(lang ?? "") ? UI_TEXTS[lang as Language] : UI_TEXTS.en;
}

export function useLanguage(): Language {
  const lang = useAppStore((s) => s.settings.language);
  return (LANGUAGES as readonly string[]).includes(lang ?? "") ? (lang as Language) : "en";
}

export function useTexts(): Texts {
  return textsFor(useAppStore((s) => s.settings.language));
}

// Counted texts of the current language: count("countTables", 3).
export function useCounts(): (key: TextKey, n: number) => string {
  const lang = useLanguage();
  return (key, n) => plural(lang, UI_TEXTS[lang][key], n);
}

// The table of the language in force now, for code outside drawing.
export function currentTexts(): Texts {
  return textsFor(useAppStore.getState().settings.language);
}

// A label that is a text key reads as its text; any other label (a name the
// same in every language) as itself.
export const textOrSelf = (t: Texts, label: string): string => (Object.hasOwn(t, label) ? t[label as TextKey] : label);

// Texts by a key built at run time (from a value or a table of keys); a key
// the table lacks reads as itself, as a missing row does.
export function useTx(): (key: string) => string {
  const t = useTexts();
  return (key) => textOrSelf(t, key);
}

// Replaces the first occurrence of the placeholder with each value in turn,
// so repeated "{}" fill left to right.
export function fill(text: string, placeholder: string, ...values: Array<string | number>): string {
  // The search goes on after each inserted value, so a value that holds
  // the placeholder itself is never filled again.
  let out = text;
  let from = 0;
  for (const v of values) {
    const at = out.indexOf(placeholder, from);
    if (at < 0) break;
    const value = String(v);
    out = out.slice(0, at) + value + out.slice(at + placeholder.length);
    from = at + value.length;
  }
  return out;
}

// The placeholders of a text in order of appearance, e.g. ["{n}", "{}"].
export function placeholdersOf(text: string): string[] {
  return text.match(/\{[a-z]*\}/g) ?? [];
}
