// Puts the ER diagram into the tab host under the "er-diagram" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { ErDiagramView } from "./ErDiagramView";

export const screens: Record<string, TabScreen> = {
  "er-diagram": ({ tab }: { tab: Tab }) => createElement(ErDiagramView, { connectionId: tab.connectionId, database: tab.database ?? "" }),
};
