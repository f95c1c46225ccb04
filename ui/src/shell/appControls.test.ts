import { describe, expect, it } from "vitest";
import { refreshKind } from "./appControls";

describe("what Refresh does to a tab", () => {
  it.each<[string | undefined, ReturnType<typeof refreshKind>]>([
    // The grid reloads its page itself and asks about pending edits.
    ["table-data", "screen"],
    // Reading anew loses nothing in the viewers.
    ["er-diagram", "remount"],
    ["process-list", "remount"],
    ["data-search", "remount"],
    ["query-profiler", "remount"],
    // Editors may hold changes not yet written: they ask first.
    ["table-structure", "ask"],
    ["procedure-editor", "ask"],
    ["privilege-manager", "ask"],
    // A running query, a wizard or a design would only be thrown away.
    ["query", null],
    ["query-split", null],
    ["data-transfer", null],
    ["visual-query", null],
    ["knowledge", null],
    [undefined, null],
  ])("%s", (kind, expected) => {
    expect(refreshKind(kind)).toBe(expected);
  });
});
