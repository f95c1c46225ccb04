// Puts the view editor into the tab host under the "view-editor" kind; the
// tab's table field names an existing view.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { ViewEditor } from "./ViewEditor";

TAB_SCREENS["view-editor"] = ({ tab }: { tab: Tab }) =>
  createElement(ViewEditor, { connectionId: tab.connectionId, database: tab.database ?? "", viewName: tab.table });
