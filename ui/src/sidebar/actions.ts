// Runs the context-menu actions against the back-end. Each action reports
// through the panel's banners; failures travel as the command's own text.
import { requestEdit } from "../connections/editRequest";
import { findPasteName } from "../api/catalog";
import { deleteConnection } from "../api/connections";
import { dumpDatabase, exportTableSql, exportTablesSql, exportWarnings } from "../api/export";
import { openFolder, saveQueryFile } from "../api/files";
import { clearTables, tableOperation } from "../api/grid";
import {
  copyTableToDb, dropDatabase, dropSequence, dropTables, dropView, duplicateTable, duplicateView, getTableDdl, getViewDdl, renameTable,
} from "../api/schema";
import { pickSaveSqlFile } from "../api/shell";
import { shellMode } from "../opener";
import { confirmDialog, promptDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { pickOrType } from "../shell/typedPath";
import { currentLanguage } from "../texts/format";
import { plural } from "../texts/plural";
import { useAppStore } from "../store/appStore";
import type { Connection, Tab, TreeNode } from "../store/types";
import { duplicateName } from "./menuRules";
import { dataTabOf, routinesTabOf } from "./opener";
import { parentOf } from "./treeRules";
import { fill } from "../texts/fill";

export interface ActionHost {
  conn: Connection;
  node: TreeNode;
  nodes: TreeNode[];
  tx(key: string): string;
  busy(on: boolean): void;
  fail(text: string): void;
  // Shows a success banner; `say` writes it with the texts in force, so a
  // language switch rewrites a banner that is still shown.
  ok(say: (tx: (key: string) => string) => string): void;
  // Shows what the back end said of an action's outcome (rows that stay on
  // one cluster node), until the user closes it.
  warn(texts: string[]): void;
  reloadDb(expandGroup?: string): Promise<void>;
  reloadConn(): Promise<void>;
  closeConn(): void;
  openConn(): void;
  clearSelection(): void;
  openNode(node: TreeNode): void;
  createDb(): void;
}

const objName = (n: TreeNode) => String(n.table ?? n.label ?? "");
const today = () => new Date().toISOString().slice(0, 10);

function openTab(tab: Tab) {
  const s = useAppStore.getState();
  s.addTab(tab);
  s.setActiveTab(tab.id);
}

async function busyRun(h: ActionHost, work: () => Promise<void>) {
  h.busy(true);
  try {
    await work();
  } catch (e) {
    h.fail(serverErrorText(e));
  } finally {
    h.busy(false);
  }
}

async function confirm(h: ActionHost, titleKey: string, message: string) {
  return confirmDialog({ title: h.tx(titleKey), message, danger: true });
}

// Entries whose screens live in other modules (run SQL file, maintenance,
// properties, rename, sample dump, import, editors) register their handler
// here, keyed by the menu entry's action; an exact key wins over a prefix
// key ending in ":" such as "maintenance:".
export type TreeActionHandler = (action: string, h: ActionHost) => Promise<void> | void;
export const TREE_ACTIONS: Record<string, TreeActionHandler> = {};

export function registeredTreeAction(action: string): TreeActionHandler | undefined {
  if (TREE_ACTIONS[action]) return TREE_ACTIONS[action];
  const colon = action.indexOf(":");
  return colon > 0 ? TREE_ACTIONS[action.slice(0, colon + 1)] : undefined;
}

export async function runAction(action: string, h: ActionHost): Promise<void> {
  const registered = registeredTreeAction(action);
  if (registered) return registered(action, h);
  const { conn, node, nodes, tx } = h;
  const C = conn.id;
  const D = node.database ?? "";
  const label = String(node.label ?? "");
  const n = nodes.length;

  switch (action) {
    case "openConn":
      return h.openConn();
    case "closeConn":
      return h.closeConn();
    case "editConn":
      requestEdit(conn.id);
      useAppStore.getState().setScreen("connections");
      return;
    case "deleteConn": {
      if (!(await confirm(h, "dlgDeleteConnection", `${tx("ctxDeleteConnection")}: "${conn.name}"?`))) return;
      // Kept in the tree when the store still holds it, with the reason.
      try {
        await deleteConnection(C);
      } catch (e) {
        h.fail(serverErrorText(e));
        return;
      }
      const s = useAppStore.getState();
      s.removeConnection(C);
      s.setTreeNodes(s.treeNodes.filter((t) => t.connectionId !== C));
      return;
    }
    case "createDb":
      return h.createDb();
    case "dropDb":
      if (!(await confirm(h, "dlgDropDatabase", fill(tx("ctxConfirmDropDb"), { name: label })))) return;
      return busyRun(h, async () => {
        await dropDatabase(conn, label);
        await h.reloadConn();
      });
    case "openData":
    case "openView":
      return openTab(dataTabOf(node, C, D));
    case "openStructure":
      return openTab({ id: `structure::${C}::${D}::${objName(node)}`, type: "table-structure", title: `${label} (${tx("structure")})`, connectionId: C, database: D, table: objName(node) });
    case "rowHistory":
      return openTab({ id: `history::${C}::${D}::${objName(node)}`, type: "table-history", title: `${label} — ${tx("ctxRowHistory")}`, connectionId: C, database: D, table: objName(node) });
    case "triggers":
      if (node.type === "database")
        return openTab({ id: `triggers::${C}::${label}`, type: "trigger-editor", title: `${label} ${tx("trgTriggers")}`, connectionId: C, database: label });
      return openTab({ id: `triggers::${C}::${D}::${objName(node)}`, type: "trigger-editor", title: `${objName(node)} ${tx("trgTriggers")}`, connectionId: C, database: D, table: objName(node) });
    case "er":
      return openTab({ id: `er::${C}::${D}`, type: "er-diagram", title: `${D} ER`, connectionId: C, database: D });
    case "newView":
      return openTab({ id: `view-editor::new::${C}::${D}::${Date.now()}`, type: "view-editor", title: "New View", connectionId: C, database: D });
    case "openDesign":
      return openTab({ id: `view-editor::${C}::${D}::${objName(node)}`, type: "view-editor", title: `${label} (Design)`, connectionId: C, database: D, table: objName(node) });
    case "backup":
      return openTab({ id: `backup::${C}::${D}`, type: "backup-restore", title: `${D} Backup`, connectionId: C, database: D });
    case "structCompare":
      return openTab({ id: `struct-compare::${C}::${D}`, type: "structure-compare", title: tx("structCompareTitle"), titleKey: "structCompareTitle", connectionId: C, database: D });
    case "dataTransfer":
      return openTab({ id: `data-transfer::${C}::${D}`, type: "data-transfer", title: tx("dataTransferTitle"), titleKey: "dataTransferTitle", connectionId: C, database: D });
    case "visualQuery":
      return openTab({ id: `visual-query::${C}::${D}`, type: "visual-query", title: tx("vqbTitle"), titleKey: "vqbTitle", connectionId: C, database: D });
    case "processList":
      return openTab({ id: `process-list::${C}`, type: "process-list", title: `${conn.name || C} – ${tx("processListTitle")}`, connectionId: C });
    case "scheduler":
      return openTab({ id: `task-scheduler::${C}`, type: "task-scheduler", title: tx("taskSchedulerTitle"), titleKey: "taskSchedulerTitle", connectionId: C, database: D });
    case "users":
      return openTab({ id: `users::${C}`, type: "user-management", title: tx("userManagement"), titleKey: "userManagement", connectionId: C });
    case "privileges":
      return openTab({ id: `privileges::${C}`, type: "privilege-manager", title: `${conn.name} - ${tx("privMgrTitle")}`, connectionId: C });
    case "openRoutines":
      return openTab(routinesTabOf(C, D, tx));
    case "openSequence":
      return h.openNode(node);
    case "renameTable": {
      const answer = await promptDialog({ title: tx("dlgRenameTable"), message: tx("ctxNewTableName"), defaultValue: label });
      const name = answer?.trim() ?? "";
      if (!name || name === label) return;
      return busyRun(h, async () => {
        await renameTable(conn, D, label, name);
        await h.reloadDb();
      });
    }
    case "copyTables":
      useAppStore.getState().setTableClipboard({ connId: C, database: D, tables: nodes.map(objName) });
      return;
    case "paste":
      return paste(h);
    case "duplicateTables":
      return busyRun(h, async () => {
        for (const t of nodes) await duplicateTable(conn, D, objName(t));
        h.clearSelection();
        await h.reloadDb();
      });
    case "truncate":
    case "empty":
    case "drop": {
      const [title, msg] = {
        truncate: ["dlgTruncateTable", "ctxConfirmTruncate"],
        empty: ["dlgEmptyTable", "ctxConfirmEmpty"],
        drop: ["dlgDropTable", "ctxConfirmDrop"],
      }[action];
      if (!(await confirm(h, title, fill(tx(msg), { name: label })))) return;
      return busyRun(h, async () => {
        await tableOperation(conn, D, objName(node), action);
        if (action === "drop") await h.reloadDb();
      });
    }
    case "truncateTables":
    case "emptyTables": {
      const op = action === "truncateTables" ? "truncate" : "empty";
      const msg = op === "truncate" ? "ctxConfirmTruncateSelected" : "ctxConfirmEmptySelected";
      if (!(await confirm(h, op === "truncate" ? "dlgTruncateTable" : "dlgEmptyTable", fill(tx(msg), { n })))) return;
      return busyRun(h, () => clearTables(conn, D, nodes.map(objName), op).then(() => undefined));
    }
    case "dropTables":
    case "dropAllTables": {
      const tables = action === "dropAllTables" ? (node.children ?? []).map(objName) : nodes.map(objName);
      if (tables.length === 0) return;
      const msg = action === "dropAllTables" ? "ctxConfirmDropAll" : "ctxConfirmDropSelected";
      if (!(await confirm(h, "dlgDropTables", fill(tx(msg), { n: tables.length })))) return;
      return busyRun(h, async () => {
        await dropTables(conn, D, tables);
        h.clearSelection();
        await h.reloadDb();
      });
    }
    case "copyAllTables": {
      const kids = node.children ?? [];
      await navigator.clipboard?.writeText(kids.map((k) => String(k.label)).join("\n")).catch(() => undefined);
      h.ok((tx) => plural(currentLanguage(), tx("ctxTablesCopied"), kids.length));
      return;
    }
    case "copyDdl":
    case "ddlInEditor":
    case "copyViewDdl":
      return busyRun(h, async () => {
        const view = action === "copyViewDdl";
        const texts: string[] = [];
        for (const t of nodes) {
          const ddl = String(
            view ? await getViewDdl(conn, D, objName(t)) : await getTableDdl(conn, D, objName(t)),
          ).trim();
          if (ddl) texts.push(view ? `${ddl.replace(/;\s*$/, "").trimEnd()};` : ddl);
        }
        const sql = `${texts.join("\n\n")}\n`;
        if (action === "ddlInEditor") {
          openTab({ id: crypto.randomUUID(), type: "query", title: n === 1 ? `DDL: ${label}` : `DDL (${n})`, connectionId: C, database: D, sql, isDirty: false });
          return;
        }
        await navigator.clipboard.writeText(sql);
        h.ok((tx) => fill(tx("ctxCopiedToClipboard"), { n: texts.length }));
      });
    case "dropViews": {
      const msg = n > 1 ? fill(tx("ctxConfirmDropViews"), { n }) : fill(tx("ctxConfirmDropView"), { name: label });
      if (!(await confirm(h, "dlgDropView", msg))) return;
      return busyRun(h, async () => {
        for (const v of nodes) await dropView(conn, D, objName(v));
        h.clearSelection();
        await h.reloadDb();
      });
    }
    case "duplicateViews":
      return busyRun(h, async () => {
        for (const v of nodes) await duplicateView(conn, D, objName(v));
        h.clearSelection();
        await h.reloadDb();
      });
    case "dropSequence":
      if (!(await confirm(h, "ctxDropSequence", fill(tx("ctxConfirmDropSequence"), { name: label })))) return;
      return busyRun(h, async () => {
        await dropSequence(conn, D, label);
        await h.reloadDb();
      });
    case "dump:data":
    case "dump:structure":
      return dump(h, action === "dump:data");
    case "copySql": {
      const text = nodes.map((q) => `-- ${q.label}\n${String(q.sql ?? "").trim()}`).join("\n\n");
      try {
        await navigator.clipboard.writeText(text);
        h.ok((tx) => fill(tx("ctxCopiedToClipboard"), { n }));
      } catch (e) {
        h.fail(serverErrorText(e));
      }
      return;
    }
    case "duplicateQueries": {
      const s = useAppStore.getState();
      const group = parentOf(s.treeNodes, node.id)?.children ?? nodes;
      const taken = new Set([
        ...s.savedQueries.filter((q) => q.connId === C && q.database === D).map((q) => q.name),
        ...group.map((q) => String(q.label)),
      ]);
      return busyRun(h, async () => {
        for (const q of nodes) {
          const name = duplicateName(String(q.label), taken);
          taken.add(name);
          if (String(q.queryId ?? "").startsWith("file::")) {
            if (conn.queries_path) await saveQueryFile(String(conn.queries_path), D, name, String(q.sql ?? ""));
          } else s.addSavedQuery({ name, sql: String(q.sql ?? ""), connId: C, database: D });
        }
        h.clearSelection();
        await h.reloadDb("queries");
      });
    }
    case "deleteQueries": {
      const stored = nodes.filter((q) => !String(q.queryId ?? "").startsWith("file::"));
      if (stored.length === 0) return;
      const msg = stored.length > 1 ? fill(tx("ctxConfirmDeleteQueries"), { n: stored.length }) : `${tx("deleteQuery")}: "${stored[0].label}"?`;
      if (!(await confirm(h, "dlgDeleteQuery", msg))) return;
      for (const q of stored) useAppStore.getState().removeSavedQuery(String(q.queryId));
      h.clearSelection();
      await h.reloadDb("queries");
      return;
    }
    case "openFolder":
    case "openQueriesFolder":
    {
      if (!conn.queries_path) return h.fail(h.tx("ctxNoQueriesFolder"));
      const folder = `${conn.queries_path}/${D}`;
      openFolder(folder).catch(async (e) => {
        const text = serverErrorText(e);
        if ((await shellMode()) !== "browser") return h.fail(text);
        // A browser has no file manager of ours to show: the user opens the path.
        const copy = await promptDialog({ title: h.tx("ctxOpenFolder"), message: `${text}\n${h.tx("ctxFolderPathToCopy")}`, defaultValue: folder, okLabel: h.tx("ctxCopyPath") });
        if (copy !== null) await navigator.clipboard?.writeText(folder).catch(() => undefined);
      });
      return;
    }
    default:
      // No module has registered this entry: say so plainly.
      h.fail(`${action}: not available here yet`);
  }
}

async function dump(h: ActionHost, includeData: boolean) {
  const { conn, node, nodes } = h;
  const D = node.type === "database" ? String(node.label) : (node.database ?? "");
  const name =
    node.type === "database"
      ? `${D}_dump_${today()}.sql`
      : nodes.length === 1
        ? `${node.label}_dump_${today()}.sql`
        : `${D}_${nodes.length}_tables_dump_${today()}.sql`;
  let path: string | null;
  try {
    path = await pickOrType(() => pickSaveSqlFile(name), { title: h.tx("ctxDumpSqlFile"), name });
  } catch (e) {
    h.fail(serverErrorText(e));
    return;
  }
  if (!path) return;
  await busyRun(h, async () => {
    if (node.type === "database") {
      const count = await dumpDatabase(conn, D, path, includeData);
      h.ok((tx) => fill(tx("ctxDumpOkDb"), { n: count, path }));
    } else if (nodes.length === 1) {
      const done = await exportTableSql(conn, D, objName(node), path, includeData);
      h.ok((tx) => fill(tx("ctxDumpOkTable"), { path }));
      warnOfRead(h, done);
    } else {
      const done = await exportTablesSql(conn, D, nodes.map(objName), path, includeData);
      h.ok((tx) => fill(tx("ctxDumpOkDb"), { n: done.tables, path }));
      warnOfRead(h, done);
    }
  });
}

// Rows read over the HTTP tunnel in pages by their place may not be exact:
// the export's warnings stay shown under the head the export dialog gives them.
function warnOfRead(h: ActionHost, answer: unknown) {
  const said = exportWarnings(answer);
  if (said.length > 0) h.warn([h.tx("exExportedWithWarning"), ...said]);
}

async function paste(h: ActionHost) {
  const clip = useAppStore.getState().tableClipboard as { connId: string; database: string; tables: string[] } | null;
  if (!clip) return;
  const { conn, node } = h;
  const D = node.type === "database" ? String(node.label) : (node.database ?? "");
  if (clip.connId !== conn.id) {
    const conns = useAppStore.getState().connections;
    const src = conns.find((c) => c.id === clip.connId);
    openTab({
      id: `data-transfer::${clip.connId}::${clip.database}::${clip.tables.join(",")}::${conn.id}::${D}`,
      type: "data-transfer",
      title: `${src?.name || clip.connId} → ${conn.name || conn.id}`,
      connectionId: clip.connId,
      database: clip.database,
      tables: clip.tables,
      targetConnectionId: conn.id,
      targetDatabase: D,
    });
    return;
  }
  await busyRun(h, async () => {
    let rows = 0;
    let tables = 0;
    const warnings: string[] = [];
    try {
      for (const t of clip.tables) {
        const free = await findPasteName(conn, D, t);
        const copied = await copyTableToDb(conn, clip.database, t, D, free);
        rows += copied.rows;
        tables++;
        warnings.push(...(copied.warnings ?? []));
      }
    } finally {
      // A copy that fails after others went through still says what they
      // wrote, beside its error.
      if (tables > 0) h.ok((tx) => plural(currentLanguage(), tx("ctxPasteRowsCopied"), rows));
      if (warnings.length > 0) h.warn(warnings);
    }
    await h.reloadDb();
  });
}
