// Puts the structure compare into the tab host under the "structure-compare" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { StructureCompareTab } from "./StructureCompareTab";

export const screens: Record<string, TabScreen> = {
  "structure-compare": ({ tab }: { tab: Tab }) =>
    createElement(StructureCompareTab, { connectionId: tab.connectionId, database: tab.database ?? "" }),
};
