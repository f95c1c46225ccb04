// The tables the page has loaded, one language each, and their loading.
// Kept apart from the hooks in texts/index.ts so the loading needs no store.
import { type Language, LANGUAGES, type Texts } from "./written";

// Each language's table is a chunk of its own, made at build time from the
// rows, so the page holds the texts of one language instead of all seven.
const LOADERS: Record<Language, () => Promise<{ default: Texts }>> = {
  bs: () => import("virtual:texts/bs"),
  hr: () => import("virtual:texts/hr"),
  sl: () => import("virtual:texts/sl"),
  en: () => import("virtual:texts/en"),
  it: () => import("virtual:texts/it"),
  de: () => import("virtual:texts/de"),
  fr: () => import("virtual:texts/fr"),
};
const loaded: Partial<Record<Language, Texts>> = {};
const loading: Partial<Record<Language, Promise<void>>> = {};
const listeners = new Set<() => void>();
let arrivals = 0;
// Before any table has arrived every key reads as its own name.
const KEY_NAMES = new Proxy({}, { get: (_, key) => key }) as Texts;

export const known = (lang: string | undefined): Language =>
  (LANGUAGES as readonly string[]).includes(lang ?? "") ? (lang as Language) : "en";

// Fetches a language's table once; screens drawn meanwhile show English (or
// key names) and are drawn again when it arrives.
export function loadLanguage(lang: string | undefined): Promise<void> {
  const l = known(lang);
  if (loaded[l]) return Promise.resolve();
  return (loading[l] ??= LOADERS[l]()
    .then((m) => {
      loaded[l] = m.default;
      arrivals++;
      for (const f of listeners) f();
    })
    .catch((e) => {
      // A later call tries again.
      delete loading[l];
      console.error(`[texts] ${l}:`, e);
    }));
}

export function subscribe(f: () => void): () => void {
  listeners.add(f);
  return () => listeners.delete(f);
}
export const arrived = () => arrivals;

// A hand-edited or unknown code falls back to English.
export function textsFor(lang: string | undefined): Texts {
  const l = known(lang);
  const table = loaded[l];
  if (table) return table;
  void loadLanguage(l);
  return loaded.en ?? KEY_NAMES;
}
