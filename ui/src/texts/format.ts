// Numbers, dates and times as the chosen language writes them, whatever the
// browser's own locale: "1.000" in German, "1,000" in English. Screens that
// draw with useTexts() are drawn again on a language switch, so reading the
// language here at draw time follows the switch.
import { useAppStore } from "../store/appStore";
import { LANGUAGES, type Language } from "./tables/written";

export function currentLanguage(): Language {
  const lang = useAppStore.getState().settings.language;
  return (LANGUAGES as readonly string[]).includes(lang ?? "") ? (lang as Language) : "en";
}

// The locale the browser's formatters are asked for. A browser whose data
// lacks Bosnian writes it in the root forms ("1,234.5", English month
// names) while claiming to know it; Croatian writes numbers and dates the
// same way as Bosnian and stands in then.
const STAND_INS: Partial<Record<Language, string>> = { bs: "hr" };
const locales = new Map<string, string>();
export function intlLocale(lang: string): string {
  let l = locales.get(lang);
  if (!l) {
    const standIn = STAND_INS[lang as Language];
    const rootForms = (tag: string) => new Intl.NumberFormat(tag).format(1234.5) === new Intl.NumberFormat("en").format(1234.5);
    l = standIn && rootForms(lang) && !rootForms(standIn) ? standIn : lang;
    locales.set(lang, l);
  }
  return l;
}

const numberFormats = new Map<string, Intl.NumberFormat>();

export function formatNumber(n: number, options?: Intl.NumberFormatOptions, lang: Language = currentLanguage()): string {
  const key = `${lang}|${JSON.stringify(options ?? {})}`;
  let f = numberFormats.get(key);
  if (!f) numberFormats.set(key, (f = new Intl.NumberFormat(intlLocale(lang), options)));
  return f.format(n);
}

export const formatDateTime = (when: number | Date, lang: Language = currentLanguage()) => new Date(when).toLocaleString(intlLocale(lang));

export const formatTime = (when: number | Date, options?: Intl.DateTimeFormatOptions, lang: Language = currentLanguage()) =>
  new Date(when).toLocaleTimeString(intlLocale(lang), options);
