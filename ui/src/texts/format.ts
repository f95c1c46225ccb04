// Numbers, dates and times as the chosen language writes them, whatever the
// browser's own locale: "1.000" in German, "1,000" in English. Screens that
// draw with useTexts() are drawn again on a language switch, so reading the
// language here at draw time follows the switch.
import { useAppStore } from "../store/appStore";
import { fill } from "./fill";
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

// The forms our languages write counts and durations in, as the window's
// own locale data gives them. Written here because the first Intl formatter
// a page makes pulls in about 1.5 MB of that data, and every screen draws a
// count; a form this table lacks still goes to Intl.
interface NumberForms {
  group: string;
  decimal: string;
  minus: string;
  // Narrow units, "{n}" for the number.
  second: string;
  millisecond: string;
}
const NUMBER_FORMS: Record<Language, NumberForms> = {
  en: { group: ",", decimal: ".", minus: "-", second: "{n}s", millisecond: "{n}ms" },
  de: { group: ".", decimal: ",", minus: "-", second: "{n} Sek.", millisecond: "{n} ms" },
  fr: { group: "\u202f", decimal: ",", minus: "-", second: "{n}s", millisecond: "{n}ms" },
  it: { group: ".", decimal: ",", minus: "-", second: "{n}s", millisecond: "{n}ms" },
  hr: { group: ".", decimal: ",", minus: "\u2212", second: "{n} s", millisecond: "{n} ms" },
  bs: { group: ".", decimal: ",", minus: "-", second: "{n} s", millisecond: "{n} ms" },
  sl: { group: ".", decimal: ",", minus: "\u2212", second: "{n} s", millisecond: "{n} ms" },
};

const OWN_OPTIONS = new Set(["minimumFractionDigits", "maximumFractionDigits", "style", "unit", "unitDisplay"]);
const fractionDigits = (d: unknown, fallback: number) => (d === undefined ? fallback : Number.isInteger(d) && (d as number) >= 0 && (d as number) <= 20 ? (d as number) : null);

// `n` in the language's own forms, or null where Intl must write it: a
// number the shortest decimal text writes with an exponent, or an option
// outside the table (Intl then also throws on a bad one).
function writtenNumber(n: number, options: Intl.NumberFormatOptions | undefined, lang: Language): string | null {
  const forms = NUMBER_FORMS[lang];
  let unit: string | null = null;
  if (options) {
    if (Object.keys(options).some((k) => !OWN_OPTIONS.has(k))) return null;
    if (options.style === "unit") {
      if (options.unitDisplay !== "narrow" || (options.unit !== "second" && options.unit !== "millisecond")) return null;
      unit = forms[options.unit];
    } else if (options.style !== undefined || options.unit !== undefined || options.unitDisplay !== undefined) return null;
  }
  const min = fractionDigits(options?.minimumFractionDigits, 0);
  const max = fractionDigits(options?.maximumFractionDigits, Math.max(min ?? 0, 3));
  if (min === null || max === null || min > max || !Number.isFinite(n)) return null;
  const text = String(Math.abs(n));
  if (text.includes("e")) return null;
  let [whole, fraction = ""] = text.split(".");
  if (fraction.length > max) {
    // Half away from zero on the decimal digits, as Intl rounds: 1.005 is 1.01.
    let digits = whole + fraction.slice(0, max);
    if (fraction.charCodeAt(max) >= 53) digits = String(BigInt(digits) + 1n).padStart(digits.length, "0");
    whole = digits.slice(0, digits.length - max);
    fraction = digits.slice(digits.length - max);
  }
  fraction = fraction.replace(/0+$/, "").padEnd(min, "0");
  const grouped = whole.replace(/\B(?=(\d{3})+$)/g, forms.group);
  const written = (n < 0 || Object.is(n, -0) ? forms.minus : "") + grouped + (fraction ? forms.decimal + fraction : "");
  return unit ? fill(unit, { n: written }) : written;
}

const numberFormats = new Map<string, Intl.NumberFormat>();

export function formatNumber(n: number, options?: Intl.NumberFormatOptions, lang: Language = currentLanguage()): string {
  const own = writtenNumber(n, options, lang);
  if (own !== null) return own;
  const key = `${lang}|${JSON.stringify(options ?? {})}`;
  let f = numberFormats.get(key);
  if (!f) numberFormats.set(key, (f = new Intl.NumberFormat(intlLocale(lang), options)));
  return f.format(n);
}

export const formatDateTime = (when: number | Date, lang: Language = currentLanguage()) => new Date(when).toLocaleString(intlLocale(lang));

const pad2 = (v: number) => String(v).padStart(2, "0");
// A log line's clock time, 24-hour: every one of our languages writes it
// "HH:mm:ss", so it needs none of Intl's date data either.
const isClock = (o: Intl.DateTimeFormatOptions | undefined) =>
  !!o && Object.keys(o).length === 4 && o.hour === "2-digit" && o.minute === "2-digit" && o.second === "2-digit" && o.hour12 === false;

export function formatTime(when: number | Date, options?: Intl.DateTimeFormatOptions, lang: Language = currentLanguage()): string {
  const d = new Date(when);
  if (isClock(options) && !Number.isNaN(d.getTime())) return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  return d.toLocaleTimeString(intlLocale(lang), options);
}
