// Puts the data search into the tab host under the "data-search" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { DataSearchTab } from "./DataSearchTab";

export const screens: Record<string, TabScreen> = {
  "data-search": ({ tab }: { tab: Tab }) => createElement(DataSearchTab, { connectionId: tab.connectionId, database: tab.database ?? "" }),
};
