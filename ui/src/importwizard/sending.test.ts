import { describe, expect, it, vi } from "vitest";

// The back end's row feed, as the run answers a part sent after a cancel ended it.
const api = vi.hoisted(() => ({ cancelled: false, sent: 0 }));
vi.mock("../api/importer", () => ({
  openRowFeed: async () => "rows-2",
  sendRowPartText: async () => {
    api.sent++;
    api.cancelled = true;
    throw new Error("No import is waiting for these rows (rows-2).");
  },
  closeRowFeed: async () => undefined,
}));

import { PART_BYTES, sendImport } from "./sending";

describe("sending an import's rows", () => {
  it("a part refused because the import was cancelled is not one of its errors", async () => {
    // Rows enough for a part to go while the file is still read.
    const rows = Array.from({ length: Math.ceil(PART_BYTES / 900) + 10 }, (_, i) => [String(i), "x".repeat(1000)]);
    const answer = { inserted: 0, skipped: 0, errors: ["The import was cancelled: no row was stored."] };
    const result = await sendImport(
      rows,
      (r) => ({ rows: r }) as never,
      async () => answer,
      () => undefined,
      () => false,
      (e) => (e as Error).message,
      (k) => k,
      () => undefined,
      () => api.cancelled,
    );
    expect(api.sent).toBe(1);
    expect(result.errors).toEqual(answer.errors);
  });
});
