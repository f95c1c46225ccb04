// Counted texts: a row holds one form per plural category of its language,
// separated by "|", and the language's own rules pick the form for a count.
import type { Language } from "./tables/written";
import { fill } from "./fill";
import { formatNumber } from "./format";

// The categories each language distinguishes for whole numbers, in the
// order its forms are written.
export const PLURAL_FORMS: Record<Language, readonly Intl.LDMLPluralRule[]> = {
  bs: ["one", "few", "other"],
  hr: ["one", "few", "other"],
  sl: ["one", "two", "few", "other"],
  en: ["one", "other"],
  it: ["one", "other"],
  de: ["one", "other"],
  fr: ["one", "other"],
};

const rules = new Map<string, Intl.PluralRules>();
function intlCategory(lang: Language, count: number): Intl.LDMLPluralRule {
  let r = rules.get(lang);
  if (!r) rules.set(lang, (r = new Intl.PluralRules(lang)));
  return r.select(count);
}

// The category of a whole count by the languages' own rules, so a count
// needs none of Intl's locale data; null for a fraction, which goes to Intl.
function wholeCategory(lang: Language, count: number): Intl.LDMLPluralRule | null {
  if (!Number.isSafeInteger(count)) return null;
  const n = Math.abs(count), n10 = n % 10, n100 = n % 100;
  const millions = n !== 0 && n % 1_000_000 === 0;
  switch (lang) {
    case "en":
    case "de":
      return n === 1 ? "one" : "other";
    case "it":
      return n === 1 ? "one" : millions ? "many" : "other";
    case "fr":
      return n <= 1 ? "one" : millions ? "many" : "other";
    case "hr":
    case "bs":
      if (n10 === 1 && n100 !== 11) return "one";
      return n10 >= 2 && n10 <= 4 && (n100 < 12 || n100 > 14) ? "few" : "other";
    case "sl":
      return n100 === 1 ? "one" : n100 === 2 ? "two" : n100 === 3 || n100 === 4 ? "few" : "other";
  }
}

// The form of `text` for `count`, with "{n}" replaced by the count written
// in the language's digits. A category the row does not write (French
// "many" for millions) takes the last form, which is always "other".
export function plural(lang: Language, text: string, count: number): string {
  return fill(pluralForm(lang, text, count), { n: formatNumber(count, undefined, lang) });
}

// The form of `text` for `count` with "{n}" still in it, for screens that
// draw the number apart (in bold, say).
export function pluralForm(lang: Language, text: string, count: number): string {
  const forms = text.split("|");
  const at = PLURAL_FORMS[lang].indexOf(wholeCategory(lang, count) ?? intlCategory(lang, count));
  return forms[at < 0 || at >= forms.length ? forms.length - 1 : at];
}
