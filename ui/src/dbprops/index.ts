// Puts the database properties and rename dialogs behind the database
// node's entries "dbProperties" and "renameDb".
import { createElement } from "react";
import { loadConnections } from "../api/connections";
import { TREE_ACTIONS, type ActionHost } from "../sidebar/actions";
import { showTreeDialog } from "../sidebar/treeDialogs";
import { useAppStore } from "../store/appStore";
import { onDemand } from "../shell/onDemand";

// The dialogs load with their first opening.
const DatabasePropertiesDialog = onDemand("the database properties dialog", () => import("./DatabasePropertiesDialog").then((m) => m.DatabasePropertiesDialog));
const RenameDatabaseDialog = onDemand("the rename dialog", () => import("./RenameDatabaseDialog").then((m) => m.RenameDatabaseDialog));

const databaseOf = (h: ActionHost) => String(h.node.type === "database" ? h.node.label : (h.node.database ?? ""));

TREE_ACTIONS.dbProperties = (_action, h) => {
  const database = databaseOf(h);
  showTreeDialog((close) => createElement(DatabasePropertiesDialog, { conn: h.conn, database, onClose: close }));
};

// Saved queries, tabs and the last target follow the new name; the profile
// may have been updated by the back end, so the list is read again.
export async function followRename(h: ActionHost, oldName: string, newName: string) {
  const s = useAppStore.getState();
  s.renameDatabaseRefs(h.conn.id, oldName, newName);
  try {
    s.setConnections(await loadConnections());
  } catch {
    // the old list stays; the rename itself succeeded
  }
  await h.reloadConn();
}

TREE_ACTIONS.renameDb = (_action, h) => {
  const database = databaseOf(h);
  showTreeDialog((close) =>
    createElement(RenameDatabaseDialog, { conn: h.conn, database, onClose: close, onRenamed: (newName: string) => void followRename(h, database, newName) }),
  );
};
