// Which context-menu entries a node shows. Entries are plain data (an
// action word, a text key or a fixed label); the menu component draws them
// and the action layer runs them.
import type { TreeNode } from "../store/types";

export interface MenuEntry {
  kind: "entry" | "submenu" | "separator" | "header";
  action?: string;
  key?: string;
  label?: string;
  prefix?: string;
  disabled?: boolean;
  danger?: boolean;
  tooltip?: string;
  entries?: MenuEntry[];
  // Paste entries name what the clipboard holds: " (t)" or " (n Tables)".
  suffix?: string;
  suffixKey?: string;
}

export interface MenuContext {
  closed: boolean;
  dbType: string;
  tunnel: boolean;
  count: number;
  clipboard: { tables: string[] } | null;
  canCreateTable: boolean;
  canImport: boolean;
}

const e = (action: string, key: string, more: Partial<MenuEntry> = {}): MenuEntry => ({ kind: "entry", action, key, ...more });
const fixed = (action: string, label: string, more: Partial<MenuEntry> = {}): MenuEntry => ({ kind: "entry", action, label, ...more });
const sep: MenuEntry = { kind: "separator" };
const sub = (key: string, entries: MenuEntry[]): MenuEntry => ({ kind: "submenu", key, entries });
const header = (n: number, key: string): MenuEntry => ({ kind: "header", key, prefix: `${n} ` });

const maintenance = (): MenuEntry =>
  sub("ctxMaintenance", ["check", "optimize", "repair", "analyze"].map((op) => fixed(`maintenance:${op}`, op.toUpperCase())));
const dump = (sample: boolean): MenuEntry =>
  sub("ctxDumpSqlFile", [
    e("dump:data", "structureAndDataLabel"),
    e("dump:structure", "structureOnlyLabel"),
    ...(sample ? [e("dump:sample", "ctxDumpSample")] : []),
  ]);

function tunnelGate(ctx: MenuContext): Partial<MenuEntry> {
  return ctx.tunnel ? { disabled: true, tooltip: "tunnelNotAvailable" } : {};
}

// Entries whose feature the engine lacks stay in the menu, disabled, with the
// reason as their tooltip, so the menu is the same on every engine.
const ENGINE_LACKS: Record<string, Record<string, string>> = {
  sqlite: {
    createDb: "ctxSqliteOneDatabase",
    dropDb: "ctxSqliteOneDatabase",
    users: "ctxSqliteNoAccounts",
    privileges: "ctxSqliteNoAccounts",
    processList: "ctxSqliteNoProcesses",
  },
};

function engineGate(ctx: MenuContext, action: string): Partial<MenuEntry> {
  const reason = ENGINE_LACKS[ctx.dbType]?.[action];
  return reason ? { disabled: true, tooltip: reason } : {};
}

function paste(ctx: MenuContext, here: boolean): MenuEntry {
  const many = (ctx.clipboard?.tables.length ?? 0) > 1;
  const key = here ? (many ? "ctxPasteTablesHere" : "ctxPasteTableHere") : many ? "ctxPasteTables" : "ctxPasteTable";
  const entry = e("paste", key, { disabled: !ctx.clipboard });
  if (ctx.clipboard) {
    const t = ctx.clipboard.tables;
    entry.suffix = t.length === 1 ? ` (${t[0]})` : ` (${t.length} `;
    // the closing ")" follows the text of suffixKey
    entry.suffixKey = t.length === 1 ? undefined : "tables";
  }
  return entry;
}

export function menuEntries(node: TreeNode, ctx: MenuContext): MenuEntry[] {
  const n = ctx.count;
  switch (node.type) {
    case "connection":
      if (ctx.closed)
        return [e("openConn", "ctxOpenConn"), sep, e("editConn", "ctxEditConnection"), e("deleteConn", "ctxDeleteConnection", { danger: true })];
      return [
        e("closeConn", "ctxCloseConn"),
        sep,
        e("editConn", "ctxEditConnection"),
        e("deleteConn", "ctxDeleteConnection", { danger: true }),
        sep,
        e("createDb", "ctxCreateDb", engineGate(ctx, "createDb")),
        e("users", "userManagement", { ...tunnelGate(ctx), ...engineGate(ctx, "users") }),
        e("privileges", "privMgrTitle", { ...tunnelGate(ctx), ...engineGate(ctx, "privileges") }),
      ];
    case "database":
      return [
        e("er", "erDiagram"),
        e("createDb", "ctxCreateDb", engineGate(ctx, "createDb")),
        ...(ctx.canCreateTable ? [e("newTable", "ctxNewTable", { prefix: "+ " })] : []),
        e("newView", "ctxNewView"),
        e("triggers", "ctxTriggers"),
        e("backup", "ctxBackupRestore"),
        dump(false),
        e("executeSql", "ctxExecuteSql", { prefix: "▶ " }),
        e("structCompare", "ctxStructCompare"),
        e("dataTransfer", "dataTransferTitle"),
        e("visualQuery", "vqbTitle"),
        e("processList", "processListTitle", engineGate(ctx, "processList")),
        e("scheduler", "taskSchedulerTitle", tunnelGate(ctx)),
        maintenance(),
        paste(ctx, false),
        sep,
        e("dbProperties", "ctxDbProperties"),
        ...(ctx.dbType !== "sqlite" ? [e("renameDb", "ctxRenameDb")] : []),
        sep,
        e("dropDb", "ctxDropDb", { danger: true, ...engineGate(ctx, "dropDb") }),
      ];
    case "table":
      if (n > 1)
        return [
          header(n, "tables"),
          sep,
          e("copyTables", "ctxCopySelectedTables"),
          e("duplicateTables", "ctxDuplicateSelected"),
          e("copyDdl", "ctxCopySelectedDdl"),
          e("ddlInEditor", "ctxOpenDdlInEditor"),
          dump(true),
          maintenance(),
          sep,
          e("truncateTables", "ctxTruncateSelected", { danger: true }),
          e("emptyTables", "ctxEmptySelected", { danger: true }),
          sep,
          e("dropTables", "ctxDropSelectedTables", { danger: true }),
        ];
      return [
        e("openData", "ctxOpenData"),
        e("openStructure", "openStructure"),
        ...(node.versioned === true ? [e("rowHistory", "ctxRowHistory")] : []),
        e("triggers", "ctxTriggers"),
        sep,
        e("renameTable", "ctxRenameTable"),
        e("copyTables", "ctxCopyTable"),
        e("copyDdl", "ctxCopyDdl"),
        e("ddlInEditor", "ctxOpenDdlInEditor"),
        ...(ctx.canImport ? [e("importToTable", "ctxImportToTable")] : []),
        dump(true),
        sep,
        e("duplicateTables", "ctxDuplicate"),
        maintenance(),
        sep,
        e("truncate", "ctxTruncate", { danger: true }),
        e("empty", "ctxEmpty", { danger: true }),
        sep,
        e("drop", "ctxDrop", { danger: true }),
      ];
    case "tables-group":
      return [paste(ctx, true), e("copyAllTables", "ctxCopyAllTables"), maintenance(), sep, e("dropAllTables", "ctxDropAllTables", { danger: true })];
    case "views-group":
      return [e("newView", "ctxNewView", { prefix: "+ " })];
    case "view":
      if (n > 1)
        return [
          header(n, "views"),
          sep,
          e("copyViewDdl", "ctxCopySelectedDdl"),
          e("duplicateViews", "ctxDuplicateSelected"),
          sep,
          e("dropViews", "ctxDropSelectedViews", { danger: true }),
        ];
      return [
        e("openView", "openView"),
        e("openDesign", "openDesign"),
        sep,
        e("copyViewDdl", "ctxCopyDdl"),
        e("duplicateViews", "ctxDuplicate"),
        sep,
        e("dropViews", "ctxDropView", { danger: true }),
      ];
    case "sequence":
      return [e("openSequence", "ctxOpenSequence"), sep, e("dropSequence", "ctxDropSequence", { danger: true })];
    case "queries-group":
      return [e("openQueriesFolder", "ctxOpenQueriesFolder")];
    case "saved-query": {
      if (n > 1)
        return [
          header(n, "savedQueries"),
          sep,
          e("copySql", "ctxCopySelectedSql"),
          e("duplicateQueries", "ctxDuplicateSelected"),
          sep,
          e("deleteQueries", "ctxDeleteSelectedQueries", { danger: true }),
        ];
      const isFile = String(node.queryId ?? "").startsWith("file::");
      return [
        ...(isFile ? [e("openFolder", "ctxOpenFolder")] : []),
        e("copySql", "copySql"),
        e("duplicateQueries", "ctxDuplicate"),
        sep,
        isFile ? e("readOnly", "ctxFileReadOnly", { disabled: true }) : e("deleteQueries", "deleteQuery", { danger: true }),
      ];
    }
    case "function":
    case "functions-group":
      return [e("openRoutines", "ctxOpenRoutines")];
    default:
      return [];
  }
}


// Next free "X copy" / "X copy k" name for a duplicated saved query.
export function duplicateName(label: string, taken: Set<string>): string {
  let name = `${label} copy`;
  for (let k = 2; taken.has(name); k++) name = `${label} copy ${k}`;
  return name;
}
