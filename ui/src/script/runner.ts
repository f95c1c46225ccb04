// Sends the statements of a script in order; the first failure stops it.
import { executeQuery } from "../api/query";
import type { Connection } from "../store/types";
import { splitForEngine } from "./splitter";

// Runs one statement; tests pass their own.
export type RunStatement = (conn: ScriptConnection, database: string, sql: string) => Promise<unknown>;

const runOnServer: RunStatement = (conn, database, sql) => executeQuery(conn as unknown as Connection, database, sql);

export interface ScriptConnection {
  db_type: string;
  [field: string]: unknown;
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Statements before a failing one stay executed; the error names the
// failing statement (and its place when there are several).
export async function runSqlScript(
  conn: ScriptConnection,
  database: string,
  text: string,
  run: RunStatement = runOnServer,
): Promise<void> {
  const statements = splitForEngine(text, conn.db_type);
  const n = statements.length;
  for (let i = 0; i < n; i++) {
    const sql = statements[i];
    try {
      await run(conn, database, sql);
    } catch (e) {
      const where = n > 1 ? ` (naredba ${i + 1}/${n})` : "";
      throw new Error(`${errorText(e)}${where}\n\n${sql}`);
    }
  }
}
