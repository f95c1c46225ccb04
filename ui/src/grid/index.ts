// Puts the table data grid into the tab host under the "table-data" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TableDataTab } from "./TableDataTab";

export { TableDataTab } from "./TableDataTab";

TAB_SCREENS["table-data"] = ({ tab }: { tab: Tab }) =>
  createElement(TableDataTab, { connectionId: tab.connectionId, database: tab.database ?? "", table: tab.table ?? "", tabId: tab.id });
