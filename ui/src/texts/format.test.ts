import { describe, expect, it, vi } from "vitest";
import { useAppStore } from "../store/appStore";
import { formatNumber, formatTime } from "./format";
import { PLURAL_FORMS, pluralForm } from "./plural";
import { LANGUAGES } from "./tables/written";

describe("numbers in the chosen language's form, not the browser's", () => {
  it.each([
    ["en", "1,234,567"],
    ["de", "1.234.567"],
    ["bs", "1.234.567"],
    ["fr", "1\u202f234\u202f567"],
  ] as const)("%s writes %s", (lang, text) => {
    useAppStore.setState((s) => ({ settings: { ...s.settings, language: lang } }));
    expect(formatNumber(1234567)).toBe(text);
  });
});

describe("counts and durations written without Intl", () => {
  const seconds = { style: "unit", unit: "second", unitDisplay: "narrow", minimumFractionDigits: 1, maximumFractionDigits: 1 } as const;
  const ms = { style: "unit", unit: "millisecond", unitDisplay: "narrow" } as const;
  // Forms as the desktop window's locale data writes them.
  it.each([
    ["en", -1234567.891, undefined, "-1,234,567.891"],
    ["en", 1.005, { maximumFractionDigits: 2 }, "1.01"],
    ["en", 0.9996, undefined, "1"],
    ["en", 999.9996, undefined, "1,000"],
    ["en", 1234.25, seconds, "1,234.3s"],
    ["en", 2, seconds, "2.0s"],
    ["en", 1234, ms, "1,234ms"],
    ["en", -0, undefined, "-0"],
    ["de", 1234567.5, undefined, "1.234.567,5"],
    ["de", 1, seconds, "1,0 Sek."],
    ["de", 1, ms, "1 ms"],
    ["fr", -1234.5, undefined, "-1\u202f234,5"],
    ["fr", 0.5, seconds, "0,5s"],
    ["it", 1234, undefined, "1.234"],
    ["it", 1234, ms, "1.234ms"],
    ["hr", -1234.25, seconds, "\u22121.234,3 s"],
    ["bs", -12, undefined, "-12"],
    ["sl", -1234, ms, "\u22121.234 ms"],
    ["en", 0.123456789, { maximumFractionDigits: 6 }, "0.123457"],
    ["en", 5, { minimumFractionDigits: 2 }, "5.00"],
  ] as const)("%s writes %d (%o) as %s", (lang, n, options, text) => {
    const made = vi.spyOn(Intl, "NumberFormat");
    expect(formatNumber(n, options, lang)).toBe(text);
    expect(made).not.toHaveBeenCalled();
    made.mockRestore();
  });

  it("leaves to Intl what its table does not hold", () => {
    expect(formatNumber(0.25, { style: "percent" }, "en")).toBe("25%");
    expect(formatNumber(1e21, undefined, "en")).toBe(new Intl.NumberFormat("en").format(1e21));
    expect(formatNumber(Number.NaN, undefined, "de")).toBe("NaN");
    expect(() => formatNumber(1, { maximumFractionDigits: 200 }, "en")).toThrow(RangeError);
  });

  it("picks each language's plural form for whole counts as Intl does", () => {
    const made = vi.spyOn(Intl, "PluralRules");
    const counts = [...Array.from({ length: 230 }, (_, i) => i - 10), 1001, 1011, 1012, 1022, 100_101, 1_000_000, 2_000_002];
    const own = LANGUAGES.map((lang) => counts.map((n) => pluralForm(lang, "a|b|c|d", n)));
    expect(made).not.toHaveBeenCalled();
    made.mockRestore();
    const forms = ["a", "b", "c", "d"];
    const intl = LANGUAGES.map((lang) => {
      const r = new Intl.PluralRules(lang);
      return counts.map((n) => {
        const at = PLURAL_FORMS[lang].indexOf(r.select(n));
        return at < 0 ? forms[3] : forms[at];
      });
    });
    expect(own).toEqual(intl);
  });

  it("writes a log line's clock time the same in every language", () => {
    const clock = { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false } as const;
    const at = new Date(2024, 0, 2, 3, 4, 5).getTime();
    for (const lang of LANGUAGES) {
      expect(formatTime(at, clock, lang)).toBe(new Date(at).toLocaleTimeString(lang, clock));
      expect(formatTime(at, clock, lang)).toBe("03:04:05");
    }
  });
});
