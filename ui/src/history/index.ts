// Puts the row history into the tab host under the "table-history" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TableHistoryTab } from "./TableHistoryTab";

export const screens: Record<string, TabScreen> = {
  "table-history": ({ tab }: { tab: Tab }) =>
    createElement(TableHistoryTab, { connectionId: tab.connectionId, database: tab.database ?? "", table: tab.table ?? "" }),
};
