// Puts the table structure editor into the tab host under the
// "table-structure" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TableStructureEditor } from "./TableStructureEditor";

TAB_SCREENS["table-structure"] = ({ tab }: { tab: Tab }) =>
  createElement(TableStructureEditor, { connectionId: tab.connectionId, database: tab.database ?? "", table: tab.table ?? "" });
