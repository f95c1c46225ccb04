import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../ipc", () => ({ invoke: (cmd: string, args: unknown) => invoke(cmd, args) }));

import { resultByteSize } from "./byteMarks";
import type { Connection } from "./connections";
import { executeQuery, fetchQueryRows } from "./query";

describe("the byte cells of a query result's pages", () => {
  beforeEach(() => invoke.mockReset());

  it("come from the marks of each page, never from a text that reads like a size", async () => {
    invoke.mockResolvedValueOnce({
      columns: ["t", "b"],
      column_types: ["text", "bytea"],
      rows: [["<binary 3 bytes>", null], ["x", "<binary 2 bytes>"]],
      rows_total: 3,
      execution_ms: 1,
      truncated: false,
      query_id: "q",
      binary_cells: [[1, 1, 2]],
    });
    const r = await executeQuery({} as Connection, "d", "SELECT t, b FROM m");
    expect([resultByteSize(r.rows[0], 0), resultByteSize(r.rows[1], 1), resultByteSize(r.rows[1], 0)]).toEqual([null, 2, null]);

    invoke.mockResolvedValueOnce({ rows: [["y", "<binary 5 bytes>"]], binary_cells: [[0, 1, 5], [4, 0, 1]] });
    const rows = await fetchQueryRows("q", 2, 1);
    expect(invoke).toHaveBeenLastCalledWith("fetch_query_rows", { queryId: "q", offset: 2, limit: 1, marks: true });
    expect(rows).toEqual([["y", "<binary 5 bytes>"]]);
    expect(resultByteSize(rows[0], 1)).toBe(5);
    // A row of the same cells that no page marked shows them as they are.
    expect(resultByteSize(["y", "<binary 5 bytes>"], 1)).toBeNull();
    expect(resultByteSize(undefined, 1)).toBeNull();

    invoke.mockResolvedValueOnce({ rows: [["<binary 3 bytes>", null]] });
    const unmarked = await fetchQueryRows("q", 0, 1);
    expect(resultByteSize(unmarked[0], 0)).toBeNull();
  });
});
