// Puts the SQL editor into the tab host under the "query" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { SqlEditorTab } from "./SqlEditorTab";

export { SqlEditorTab } from "./SqlEditorTab";

export const screens: Record<string, TabScreen> = {
  query: ({ tab }: { tab: Tab }) =>
    createElement(SqlEditorTab, {
      connectionId: tab.connectionId,
      database: tab.database,
      tabId: tab.id,
      initialSql: tab.sql ?? "",
      savedQueryId: tab.savedQueryId,
      savedQueryName: tab.savedQueryName,
    }),
};
