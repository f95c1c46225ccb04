// Puts the query profiler into the tab host under the "query-profiler" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { QueryProfilerTab } from "./QueryProfilerTab";

export const screens: Record<string, TabScreen> = {
  "query-profiler": ({ tab }: { tab: Tab }) =>
    createElement(QueryProfilerTab, { connectionId: tab.connectionId, database: tab.database, initialSql: tab.sql ?? "" }),
};
