// Puts the maintenance and sample dump dialogs behind the tree's entries
// "maintenance:<op>" and "dump:sample".
import { createElement } from "react";
import { listTables } from "../api/catalog";
import { TREE_ACTIONS, type ActionHost } from "../sidebar/actions";
import { showTreeDialog } from "../sidebar/treeDialogs";
import { isMaintenanceOp } from "./rules";
import { serverErrorText } from "../shell/errorText";
import { onDemand } from "../shell/onDemand";

// The dialogs load with their first opening.
const MaintenanceDialog = onDemand("the maintenance dialog", () => import("./MaintenanceDialog").then((m) => m.MaintenanceDialog));
const SampleDumpDialog = onDemand("the sample dump dialog", () => import("./SampleDumpDialog").then((m) => m.SampleDumpDialog));

const objName = (n: { table?: unknown; label?: unknown }) => String(n.table ?? n.label ?? "");

async function maintenanceTables(h: ActionHost): Promise<string[] | null> {
  const { node } = h;
  if (node.type === "table") return h.nodes.map(objName);
  if (node.type === "tables-group") return (node.children ?? []).filter((c) => c.type === "table").map(objName);
  h.busy(true);
  try {
    return await listTables(h.conn, String(node.label));
  } catch (e) {
    h.fail(serverErrorText(e));
    return null;
  } finally {
    h.busy(false);
  }
}

TREE_ACTIONS["maintenance:"] = async (action, h) => {
  const op = action.slice("maintenance:".length);
  if (!isMaintenanceOp(op)) return;
  const tables = await maintenanceTables(h);
  if (!tables || tables.length === 0) return;
  const database = h.node.type === "database" ? String(h.node.label) : String(h.node.database ?? "");
  showTreeDialog((close) => createElement(MaintenanceDialog, { conn: h.conn, database, tables, op, onClose: close }));
};

TREE_ACTIONS["dump:sample"] = (_action, h) => {
  const tables = h.nodes.map(objName);
  showTreeDialog((close) => createElement(SampleDumpDialog, { conn: h.conn, database: String(h.node.database ?? ""), tables, onClose: close }));
};
