// Sends the statements of a script in order; the first failure stops it.
import { invoke as defaultInvoke } from "../ipc";
import { splitForEngine } from "./splitter";

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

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
  invoke: Invoke = defaultInvoke,
): Promise<void> {
  const statements = splitForEngine(text, conn.db_type);
  const n = statements.length;
  for (let i = 0; i < n; i++) {
    const sql = statements[i];
    try {
      await invoke("execute_query", { conn, database, sql });
    } catch (e) {
      const where = n > 1 ? ` (naredba ${i + 1}/${n})` : "";
      throw new Error(`${errorText(e)}${where}\n\n${sql}`);
    }
  }
}
