import { describe, expect, it } from "vitest";
import { LANGUAGES, UI_TEXTS } from "../texts";
import { unreadableStoreMessage } from "./unreadableStores";

describe("the message of an unreadable stored list", () => {
  it.each(LANGUAGES)("%s names the list and where its text went, or that it was left alone", (lang) => {
    const t = UI_TEXTS[lang];
    const kept = unreadableStoreMessage({ key: "quorsql-query-history", asideKey: "quorsql-query-history.unreadable-17" }, t);
    expect(kept.title).toBe(t.storeUnreadableTitle);
    expect(kept.message).toContain(t.storeQueryHistory);
    expect(kept.message).toContain("quorsql-query-history.unreadable-17");
    expect(kept.message).not.toContain("{}");
    const held = unreadableStoreMessage({ key: "quorsql-saved-queries", asideKey: null }, t);
    expect(held.message).toContain(t.storeSavedQueries);
    expect(held.message).not.toContain("{}");
    expect(held.message).not.toBe(kept.message);
    if (lang !== "en") expect(held.message).not.toBe(unreadableStoreMessage({ key: "quorsql-saved-queries", asideKey: null }, UI_TEXTS.en).message);
  });
});
