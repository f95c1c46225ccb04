// Puts the data compare into the tab host under the "data-compare" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { DataCompareTab } from "./DataCompareTab";

export const screens: Record<string, TabScreen> = {
  "data-compare": ({ tab }: { tab: Tab }) =>
    createElement(DataCompareTab, { connectionId: tab.connectionId, database: tab.database ?? "", table: tab.table ?? "" }),
};
