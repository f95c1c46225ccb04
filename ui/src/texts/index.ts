// The interface's text table: seven languages over one key list. Screens
// read texts by key through useTexts(); a key whose text is not written yet
// shows its own name, never an empty label.
import { TEXT_KEYS, type TextKey } from "./keys";
import { WRITTEN } from "./written";
import { useAppStore } from "../store/appStore";

export const LANGUAGES = ["bs", "hr", "sl", "en", "it", "de", "fr"] as const;
export type Language = (typeof LANGUAGES)[number];
export type Texts = Record<TextKey, string>;
export { TEXT_KEYS, type TextKey };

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

export function useTexts(): Texts {
  return textsFor(useAppStore((s) => s.settings.language));
}

// The table of the language in force now, for code outside drawing.
export function currentTexts(): Texts {
  return textsFor(useAppStore.getState().settings.language);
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
