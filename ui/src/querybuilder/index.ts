// Puts the visual query builder into the tab host under the "visual-query" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { VisualQueryBuilder } from "./VisualQueryBuilder";

export const screens: Record<string, TabScreen> = {
  "visual-query": ({ tab }: { tab: Tab }) =>
    createElement(VisualQueryBuilder, {
      connectionId: tab.connectionId,
      database: tab.database,
      tabId: tab.id,
      initialSql: tab.sql,
      savedQueryId: tab.savedQueryId,
      savedQueryName: tab.savedQueryName,
    }),
};
