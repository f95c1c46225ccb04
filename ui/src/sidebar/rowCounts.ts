// Row counts of a loaded database, fetched after the table list and never
// holding it up: batches of COUNT_BATCH tables, at most COUNT_LANES batches
// at once, each batch landing as one patch of the tree. A lane asks for its
// next batch as soon as an answer is in, before the answer is drawn, so the
// drawing never holds up the back end. Where the engine
// refuses the batch form, the tables of that batch are counted one by one
// within the same lanes; a table that cannot be counted shows none. When the
// very first single count fails too, the engine counts no table that way and
// the rest are not asked for.
import { countTableRows, getTableRowCounts } from "../api/catalog";
import type { Connection, TreeNode } from "../store/types";
import { forEachLimited } from "./treeRules";

export const COUNT_BATCH = 200;
export const COUNT_LANES = 3;

// The locale's digit grouping, as toLocaleString gives it, with one
// formatter for every row instead of one per call.
const grouping = new Intl.NumberFormat();
export const formatRowCount = (n: number): string => grouping.format(n);

// The two ways of counting: many tables in one request, or one table.
export interface RowCounter {
  many(tables: string[]): Promise<Record<string, number>>;
  one(table: string): Promise<number>;
}

export const rowCounterOf = (conn: Connection, database: string): RowCounter => ({
  many: (tables) => getTableRowCounts(conn, database, tables),
  one: (table) => countTableRows(conn, database, table),
});

export async function loadRowCounts(
  dbId: string,
  tables: string[],
  counter: RowCounter,
  apply: (patches: Map<string, Partial<TreeNode>>) => void,
): Promise<void> {
  const batches: string[][] = [];
  for (let i = 0; i < tables.length; i += COUNT_BATCH) batches.push(tables.slice(i, i + COUNT_BATCH));
  const singles = { answered: false, refused: false };
  const drawn: Promise<void>[] = [];
  await forEachLimited(batches, COUNT_LANES, async (batch) => {
    let counts: Record<string, number>;
    try {
      counts = await counter.many(batch);
    } catch {
      counts = {};
      for (const table of batch) {
        if (singles.refused) break;
        const n = await counter.one(table).catch(() => null);
        if (typeof n === "number") {
          counts[table] = n;
          singles.answered = true;
        } else if (!singles.answered) singles.refused = true;
      }
    }
    const patch = new Map(Object.entries(counts).map(([t, n]): [string, Partial<TreeNode>] => [`${dbId}::${t}`, { rowCount: n }]));
    // Drawn on the next turn: the lane's next request leaves first.
    drawn.push(
      new Promise<void>((resolve) =>
        setTimeout(() => {
          apply(patch);
          resolve();
        }, 0),
      ),
    );
  });
  await Promise.all(drawn);
}
