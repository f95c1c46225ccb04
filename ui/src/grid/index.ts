// Puts the table data grid into the tab host under the "table-data" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TableDataTab } from "./TableDataTab";

export { TableDataTab } from "./TableDataTab";

export const screens: Record<string, TabScreen> = {
  "table-data": ({ tab }: { tab: Tab }) =>
    createElement(TableDataTab, { connectionId: tab.connectionId, database: tab.database ?? "", table: tab.table ?? "", tabId: tab.id }),
};
