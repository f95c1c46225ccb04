// The interface's text table: seven languages, one file of rows per screen
// group. The key list is the union of the groups' keys. Screens read texts
// by key through useTexts(); a key whose text is not written yet shows its
// own name, never an empty label. The page loads the table of its language
// alone (tables/loaded.ts).
import { useSyncExternalStore } from "react";
import { plural } from "./plural";
import type { Row } from "./row";
import { arrived, known, loadLanguage, subscribe, textsFor } from "./tables/loaded";
import { LANGUAGES, type Language, TEXT_GROUPS, type TextKey, type Texts, WRITTEN } from "./tables/written";
import { useAppStore } from "../store/appStore";

export type { Language, Row, TextKey, Texts };
export { LANGUAGES, loadLanguage, TEXT_GROUPS, textsFor, WRITTEN };
export { fill, slotsOf, type Slots } from "./fill";

export const TEXT_KEYS = /* @__PURE__ */ Object.keys(WRITTEN) as readonly TextKey[];

// The full table of one language from written rows; a key without a row
// reads as its own name.
export function tableOf(lang: Language, written: Partial<Record<TextKey, readonly string[]>> = WRITTEN): Texts {
  const column = LANGUAGES.indexOf(lang);
  const out = {} as Texts;
  for (const key of TEXT_KEYS) out[key] = written[key]?.[column] ?? key;
  return out;
}

// Every language's table built from the rows, for the tests; the page loads
// the one it shows instead (loadLanguage).
export const UI_TEXTS: Record<Language, Texts> = /* @__PURE__ */ allTables();
function allTables(): Record<Language, Texts> {
  return Object.fromEntries(LANGUAGES.map((l) => [l, tableOf(l)])) as Record<Language, Texts>;
}

export function useLanguage(): Language {
  return known(useAppStore((s) => s.settings.language));
}

export function useTexts(): Texts {
  const lang = useAppStore((s) => s.settings.language);
  useSyncExternalStore(subscribe, arrived);
  return textsFor(lang);
}

// Counted texts of the current language: count("countTables", 3).
export function useCounts(): (key: TextKey, n: number) => string {
  const lang = useLanguage();
  const t = useTexts();
  return (key, n) => plural(lang, t[key], n);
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
