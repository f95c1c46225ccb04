import { describe, expect, it } from "vitest";
import { fill, LANGUAGES, placeholdersOf, TEXT_KEYS, textsFor, UI_TEXTS } from ".";
import { WRITTEN } from "./written";

describe("text table", () => {
  it("has unique keys and every language maps all of them to a non-empty text", () => {
    expect(new Set(TEXT_KEYS).size).toBe(TEXT_KEYS.length);
    for (const lang of LANGUAGES) {
      const table = UI_TEXTS[lang];
      expect(Object.keys(table).sort()).toEqual([...TEXT_KEYS].sort());
      for (const key of TEXT_KEYS) expect(table[key], `${lang}.${key}`).not.toBe("");
    }
  });

  it("written rows carry all seven languages with the same placeholders and line breaks", () => {
    for (const [key, row] of Object.entries(WRITTEN)) {
      expect(row, key).toHaveLength(LANGUAGES.length);
      const en = row![LANGUAGES.indexOf("en")];
      for (const text of row!) {
        expect(text.trim(), key).not.toBe("");
        expect(placeholdersOf(text).sort(), `${key}: ${text}`).toEqual(placeholdersOf(en).sort());
        expect(text.split("\n").length, `${key} line breaks`).toBe(en.split("\n").length);
      }
    }
  });

  it("a key without a text yet shows its name; an unknown language falls back to English", () => {
    expect(textsFor("de").rdbConfirm).toBe("rdbConfirm");
    expect(textsFor("de").menuFile).toBe("Datei");
    expect(textsFor("xx").menuFile).toBe("File");
    expect(textsFor(undefined).ok).toBe("OK");
  });

  it.each<[string, string, Array<string | number>, string]>([
    ['Rename database "{old}" to "{new}"?', "{old}", ["a"], 'Rename database "a" to "{new}"?'],
    ["{} and {}", "{}", [1, 2], "1 and 2"],
    ["{} and {}", "{}", [1], "1 and {}"],
    ["{n} rows", "{n}", [5, 6], "5 rows"],
    ["no placeholder", "{}", ["x"], "no placeholder"],
    // A value that looks like a placeholder is not filled again.
    ["{} / {}", "{}", ["{}", "b"], "{} / b"],
  ])("fill %s", (text, ph, values, expected) => {
    expect(fill(text, ph, ...values)).toBe(expected);
  });
});
