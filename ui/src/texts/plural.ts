// Counted texts: a row holds one form per plural category of its language,
// separated by "|", and the language's own rules pick the form for a count.
import type { Language } from "./tables/written";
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

// The form of `text` for `count`, with "{n}" replaced by the count written
// in the language's digits. A category the row does not write (French
// "many" for millions) takes the last form, which is always "other".
export function plural(lang: Language, text: string, count: number): string {
  return pluralForm(lang, text, count).split("{n}").join(formatNumber(count, undefined, lang));
}

// The form of `text` for `count` with "{n}" still in it, for screens that
// draw the number apart (in bold, say).
export function pluralForm(lang: Language, text: string, count: number): string {
  let r = rules.get(lang);
  if (!r) rules.set(lang, (r = new Intl.PluralRules(lang)));
  const forms = text.split("|");
  const at = PLURAL_FORMS[lang].indexOf(r.select(count));
  return forms[at < 0 || at >= forms.length ? forms.length - 1 : at];
}
