import { describe, expect, it, vi } from "vitest";
import { LANGUAGES, tableOf, textsFor } from "..";

describe("language tables", () => {
  it("each built table is its language's column of the rows", () => {
    for (const lang of LANGUAGES) expect(textsFor(lang), lang).toEqual(tableOf(lang));
    expect(textsFor("xx")).toEqual(tableOf("en"));
  });

  it("texts read as key names, then English, then the language, and readers hear of each arrival", async () => {
    vi.resetModules();
    const fresh = await import("./loaded");
    const heard = vi.fn();
    const stop = fresh.subscribe(heard);
    // Asking for a language not loaded starts its load.
    expect(fresh.textsFor("de").save).toBe("save");
    await fresh.loadLanguage("en");
    expect(fresh.textsFor("fr").save).toBe(tableOf("en").save);
    await fresh.loadLanguage("de");
    expect(fresh.textsFor("de")).toEqual(tableOf("de"));
    await fresh.loadLanguage("fr");
    expect(fresh.textsFor("fr").save).toBe(tableOf("fr").save);
    expect(heard).toHaveBeenCalledTimes(3);
    expect(fresh.arrived()).toBe(3);
    stop();
  });
});
