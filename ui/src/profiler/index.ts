// Puts the query profiler into the tab host under the "query-profiler" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { QueryProfilerTab } from "./QueryProfilerTab";

TAB_SCREENS["query-profiler"] = ({ tab }: { tab: Tab }) =>
  createElement(QueryProfilerTab, { connectionId: tab.connectionId, database: tab.database, initialSql: tab.sql ?? "" });
