import { describe, expect, it } from "vitest";
import { loadRowCounts, type RowCounter } from "./rowCounts";

// A back-end stand-in that answers after a tick and records what was asked
// and how many requests were open at once.
function backend(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  const asked: { cmd: string; n: number }[] = [];
  let open = 0;
  let most = 0;
  const ask = async <T,>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    asked.push({ cmd, n: cmd === "get_table_row_counts" ? (args.tables as string[]).length : 1 });
    open++;
    most = Math.max(most, open);
    await new Promise((r) => setTimeout(r, 1));
    open--;
    return answer(cmd, args) as T;
  };
  const counter: RowCounter = {
    many: (tables) => ask("get_table_row_counts", { tables }),
    one: (table) => ask("count_table_rows", { table }),
  };
  return { counter, asked, most: () => most };
}
const names = (n: number) => Array.from({ length: n }, (_, i) => `t${i}`);

describe("row counts", () => {
  it("2,000 tables go as ten batches, at most three at once, one tree patch each", async () => {
    const b = backend((_cmd, args) => Object.fromEntries((args.tables as string[]).map((t) => [t, t.length])));
    const patches: number[] = [];
    const counted = new Map<string, unknown>();
    await loadRowCounts("D", names(2000), b.counter, (p) => {
      patches.push(p.size);
      p.forEach((v, k) => counted.set(k, v.rowCount));
    });
    expect(b.asked.map((a) => [a.cmd, a.n])).toEqual(Array(10).fill(["get_table_row_counts", 200]));
    expect(b.most()).toBe(3);
    expect(patches).toEqual(Array(10).fill(200));
    expect(counted.get("D::t1999")).toBe(5);
  });

  it("a refused batch falls back to single counts; a table that fails is left without a count", async () => {
    const b = backend((cmd, args) => {
      if (cmd === "get_table_row_counts") throw "Not supported on SQL Server";
      if (args.table === "t1") throw "Invalid object name 't1' (208)";
      return 7;
    });
    const counted = new Map<string, unknown>();
    await loadRowCounts("D", names(3), b.counter, (p) => p.forEach((v, k) => counted.set(k, v.rowCount)));
    expect([...counted]).toEqual([
      ["D::t0", 7],
      ["D::t2", 7],
    ]);
  });

  it("when single counts are refused too, the rest are not asked for", async () => {
    const b = backend(() => {
      throw "Not available over the HTTP tunnel";
    });
    const counted: unknown[] = [];
    await loadRowCounts("D", names(2000), b.counter, (p) => counted.push(...p.keys()));
    expect(counted).toEqual([]);
    const singles = b.asked.filter((a) => a.cmd === "count_table_rows").length;
    expect(singles).toBeLessThanOrEqual(3);
  });
});
