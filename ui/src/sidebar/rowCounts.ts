// Row counts of a loaded database, fetched after the table list and never
// holding it up: the tables split over COUNT_LANES batches asked at once
// (each of COUNT_BATCH_MIN to COUNT_BATCH_MAX tables), since every further
// wave of batches waits for the page to draw the last one; answers that
// arrive together land in one update of the store's count map. A lane asks
// for its next batch as soon as an answer is in, before the answer is drawn,
// so the drawing never holds up the back end. A newer load of the same
// database ends an older one. Where the engine refuses the batch form, the
// tables of that batch are counted one by one within the same lanes; a table
// that cannot be counted shows none. When the very first single count fails
// too, the engine counts no table that way and the rest are not asked for.
import { countTableRows, getTableRowCounts } from "../api/catalog";
import type { Connection } from "../store/types";
import { forEachLimited } from "./treeRules";
import { nodeIds } from "./nodeIds";
import { formatNumber } from "../texts/format";

export const COUNT_BATCH_MIN = 200;
export const COUNT_BATCH_MAX = 1000;
export const COUNT_LANES = 3;

// Tables per batch: one wave of lanes where the batches stay small enough
// for the server to answer each in a few milliseconds.
export const countBatchSize = (tables: number): number =>
  Math.min(COUNT_BATCH_MAX, Math.max(COUNT_BATCH_MIN, Math.ceil(tables / COUNT_LANES)));

// The MySQL family's and PostgreSQL's counts are the server's table
// statistics (information_schema TABLE_ROWS, pg_stat_user_tables
// n_live_tup), which the server only estimates.
export const countIsEstimate = (dbType: string | undefined) => dbType === "mysql" || dbType === "mariadb" || dbType === "postgres";

// The chosen language's digit grouping.
export const formatRowCount = (n: number): string => formatNumber(n);

// The two ways of counting: many tables in one request, or one table.
export interface RowCounter {
  many(tables: string[]): Promise<Record<string, number>>;
  one(table: string): Promise<number>;
}

export const rowCounterOf = (conn: Connection, database: string): RowCounter => ({
  many: (tables) => getTableRowCounts(conn, database, tables),
  one: (table) => countTableRows(conn, database, table),
});

// The newest load of each database; an older one stops asking and drawing.
const newest = new Map<string, object>();

// `apply` receives maps of node id to count, one per drawing turn (null
// forgets a count: the first call clears the counts of the listed tables).
export async function loadRowCounts(
  dbId: string,
  tables: string[],
  counter: RowCounter,
  apply: (counts: Map<string, number | null>) => void,
): Promise<void> {
  const run = {};
  newest.set(dbId, run);
  const current = () => newest.get(dbId) === run;
  const batches: string[][] = [];
  const size = countBatchSize(tables.length);
  for (let i = 0; i < tables.length; i += size) batches.push(tables.slice(i, i + size));
  const singles = { answered: false, refused: false };
  // Answers that come in together (a wave of lanes, or answers that queued
  // while the page was drawing) are drawn as one update on the next turn,
  // after the lanes' next requests have left.
  let pending: Map<string, number> | null = null;
  let drawn: Promise<void> = Promise.resolve();
  const draw = (counts: Record<string, number>) => {
    if (!pending) {
      const batch = (pending = new Map());
      drawn = new Promise<void>((resolve) =>
        setTimeout(() => {
          pending = null;
          if (current() && batch.size > 0) apply(batch);
          resolve();
        }, 0),
      );
    }
    for (const [t, n] of Object.entries(counts)) pending.set(nodeIds.table(dbId, t), n);
  };
  const lanes = forEachLimited(batches, COUNT_LANES, async (batch) => {
    if (!current()) return;
    let counts: Record<string, number>;
    try {
      counts = await counter.many(batch);
    } catch {
      counts = {};
      for (const table of batch) {
        if (singles.refused || !current()) break;
        const n = await counter.one(table).catch(() => null);
        if (typeof n === "number") {
          counts[table] = n;
          singles.answered = true;
        } else if (!singles.answered) singles.refused = true;
      }
    }
    draw(counts);
  });
  // After the first requests are on their way: a reload redraws its rows
  // without counts, and that drawing must not hold them up.
  apply(new Map(tables.map((t) => [nodeIds.table(dbId, t), null])));
  await lanes;
  await drawn;
  if (current()) newest.delete(dbId);
}
