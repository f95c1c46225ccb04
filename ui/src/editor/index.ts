// Puts the SQL editor into the tab host under the "query" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { SqlEditorTab } from "./SqlEditorTab";

export { SqlEditorTab } from "./SqlEditorTab";

TAB_SCREENS.query = ({ tab }: { tab: Tab }) =>
  createElement(SqlEditorTab, {
    connectionId: tab.connectionId,
    database: tab.database,
    tabId: tab.id,
    initialSql: tab.sql ?? "",
    savedQueryId: tab.savedQueryId,
    savedQueryName: tab.savedQueryName,
  });
