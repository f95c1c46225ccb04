import { describe, expect, it } from "vitest";
import { mergeRowCounts } from "../store/rules";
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
  it("2,000 tables go as three batches at once, drawn after the old counts are cleared", async () => {
    const b = backend((_cmd, args) => Object.fromEntries((args.tables as string[]).map((t) => [t, t.length])));
    const updates: Map<string, number | null>[] = [];
    let askedBeforeClear = -1;
    await loadRowCounts("D", names(2000), b.counter, (p) => {
      if (updates.length === 0) askedBeforeClear = b.asked.length;
      updates.push(p);
    });
    expect(b.asked.map((a) => [a.cmd, a.n])).toEqual([
      ["get_table_row_counts", 667],
      ["get_table_row_counts", 667],
      ["get_table_row_counts", 666],
    ]);
    expect(b.most()).toBe(3);
    // The first three requests are on their way before anything is drawn.
    expect(askedBeforeClear).toBe(3);
    expect(updates[0].size).toBe(2000);
    expect([...updates[0].values()].every((v) => v === null)).toBe(true);
    const drawn = updates.slice(1).map((u) => u.size);
    expect(drawn.reduce((a, b) => a + b, 0)).toBe(2000);
    expect(drawn.length).toBeLessThanOrEqual(3);
    const final = updates.reduce(mergeRowCounts, {});
    expect(Object.keys(final).length).toBe(2000);
    expect(final["D::t1999"]).toBe(5);
  });

  it("answers that come in together are drawn in one update, after the next requests left", async () => {
    const asked: number[] = [];
    const counter: RowCounter = {
      many: async (tables) => {
        asked.push(tables.length);
        return Object.fromEntries(tables.map((t) => [t, 1]));
      },
      one: async () => 1,
    };
    const updates: number[] = [];
    let askedAtDraw = -1;
    await loadRowCounts("D", names(2000), counter, (p) => {
      if (updates.length === 1) askedAtDraw = asked.length;
      updates.push(p.size);
    });
    expect(updates).toEqual([2000, 2000]);
    expect(askedAtDraw).toBe(3);
  });

  it("batches stay between 200 and 1,000 tables, at most three at once", async () => {
    for (const [tables, sizes] of [
      [150, [150]],
      [500, [200, 200, 100]],
      [10000, Array(10).fill(1000)],
    ] as [number, number[]][]) {
      const b = backend((_cmd, args) => Object.fromEntries((args.tables as string[]).map((t) => [t, 1])));
      await loadRowCounts("D", names(tables), b.counter, () => {});
      expect(b.asked.map((a) => a.n)).toEqual(sizes);
      expect(b.most()).toBeLessThanOrEqual(3);
    }
  });

  it("a newer load of the same database ends the older one: it asks and draws no more", async () => {
    const b = backend((_cmd, args) => Object.fromEntries((args.tables as string[]).map((t) => [t, 1])));
    const old: string[] = [];
    const first = loadRowCounts("D", names(10000), b.counter, (p) => p.forEach((v, k) => v !== null && old.push(k)));
    const fresh = new Map<string, number | null>();
    const second = loadRowCounts("D", names(400), b.counter, (p) => p.forEach((v, k) => fresh.set(k, v)));
    await Promise.all([first, second]);
    expect(old).toEqual([]);
    // Three of the first load's ten requests had left; the rest were never asked.
    expect(b.asked.length).toBe(3 + 2);
    expect(fresh.get("D::t399")).toBe(1);
  });

  it("a refused batch falls back to single counts; a table that fails is left without a count", async () => {
    const b = backend((cmd, args) => {
      if (cmd === "get_table_row_counts") throw "Not supported on SQL Server";
      if (args.table === "t1") throw "Invalid object name 't1' (208)";
      return 7;
    });
    const counted = new Map<string, unknown>();
    await loadRowCounts("D", names(3), b.counter, (p) => p.forEach((v, k) => v !== null && counted.set(k, v)));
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
    await loadRowCounts("D", names(2000), b.counter, (p) => p.forEach((v, k) => v !== null && counted.push(k)));
    expect(counted).toEqual([]);
    const singles = b.asked.filter((a) => a.cmd === "count_table_rows").length;
    expect(singles).toBeLessThanOrEqual(3);
  });
});
