import { describe, expect, it } from "vitest";
import { useAppStore } from "../store/appStore";
import { formatNumber } from "./format";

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
