// Puts the view editor into the tab host under the "view-editor" kind; the
// tab's table field names an existing view.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { ViewEditor } from "./ViewEditor";

export const screens: Record<string, TabScreen> = {
  "view-editor": ({ tab }: { tab: Tab }) =>
    createElement(ViewEditor, { connectionId: tab.connectionId, database: tab.database ?? "", viewName: tab.table, tabId: tab.id }),
};
