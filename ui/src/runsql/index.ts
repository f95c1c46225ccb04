// The tree's "Execute SQL file" entry: asks for the script, then shows the
// run dialog through RunSqlFileHost, which the workspace mounts.
import { createElement } from "react";
import { create } from "zustand";
import { pickSqlFile } from "../api/restore";
import { serverErrorText } from "../shell/errorText";
import { baseName, withTypedPath } from "../shell/typedPath";
import { TREE_ACTIONS } from "../sidebar/actions";
import type { Connection } from "../store/types";
import { onDemand } from "../shell/onDemand";

// The dialogs load with their first opening.
const RunSqlFileDialog = onDemand("the SQL file dialog", () => import("./RunSqlFileDialog").then((m) => m.RunSqlFileDialog));

interface Request {
  conn: Connection;
  database: string;
  filePath: string;
  filename: string;
}

const useRunSql = create<{ request: Request | null }>(() => ({ request: null }));

export function openRunSqlFile(request: Request) {
  useRunSql.setState({ request });
}

TREE_ACTIONS.executeSql = async (_action, h) => {
  let picked: { path: string; filename: string } | null;
  try {
    picked = await withTypedPath((typed) => (typed ? Promise.resolve({ path: typed, filename: baseName(typed) }) : pickSqlFile()), { title: h.tx("ctxExecuteSql") });
  } catch (e) {
    h.fail(serverErrorText(e));
    return;
  }
  if (!picked) return;
  const database = h.node.type === "database" ? String(h.node.label) : String(h.node.database ?? "");
  openRunSqlFile({ conn: h.conn, database, filePath: picked.path, filename: picked.filename });
};

export function RunSqlFileHost() {
  const request = useRunSql((s) => s.request);
  if (!request) return null;
  return createElement(RunSqlFileDialog, { ...request, onClose: () => useRunSql.setState({ request: null }) });
}
