// Puts the visual query builder into the tab host under the "visual-query" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { VisualQueryBuilder } from "./VisualQueryBuilder";

TAB_SCREENS["visual-query"] = ({ tab }: { tab: Tab }) =>
  createElement(VisualQueryBuilder, {
    connectionId: tab.connectionId,
    database: tab.database,
    tabId: tab.id,
    initialSql: tab.sql,
    savedQueryId: tab.savedQueryId,
    savedQueryName: tab.savedQueryName,
  });
