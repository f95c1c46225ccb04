// Puts the table structure editor into the tab host under the
// "table-structure" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TableStructureEditor } from "./TableStructureEditor";

export const screens: Record<string, TabScreen> = {
  "table-structure": ({ tab }: { tab: Tab }) =>
    createElement(TableStructureEditor, { connectionId: tab.connectionId, database: tab.database ?? "", table: tab.table ?? "" }),
};
