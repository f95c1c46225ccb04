// Typed calls of the transfer commands. Each rejects with the command's own
// error text; per-object failures come back inside the reports.
import { invoke } from "../ipc";
import type { Connection } from "../store/types";
import type { Plan, Report, Routine, transferOptions } from "../transferwizard/rules";

type Options = ReturnType<typeof transferOptions>;

export const transferPlan = (srcConn: Connection, srcDb: string, tables: string[], dstConn: Connection, options: Options, extraCollations: string[], dstDb = "") =>
  invoke<Plan>("transfer_plan", { srcConn, srcDb, tables, dstConn, options, extraCollations, dstDb });

export const transferTables = (srcConn: Connection, srcDb: string, tables: string[], dstConn: Connection, dstDb: string, options: Options) =>
  invoke<Report[]>("transfer_tables", { srcConn, srcDb, tables, dstConn, dstDb, options });

export const transferViewsFunctions = (
  srcConn: Connection,
  srcDb: string,
  views: string[],
  functions: Routine[],
  dstConn: Connection,
  dstDb: string,
  more: { dropIfExists: boolean; continueOnError: boolean; adjustDefiner: boolean; collationMap: Record<string, string> },
) => invoke<Report[]>("transfer_views_functions", { srcConn, srcDb, views, functions, dstConn, dstDb, ...more });
