// Puts the ER diagram into the tab host under the "er-diagram" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { ErDiagramView } from "./ErDiagramView";

TAB_SCREENS["er-diagram"] = ({ tab }: { tab: Tab }) => createElement(ErDiagramView, { connectionId: tab.connectionId, database: tab.database ?? "" });
