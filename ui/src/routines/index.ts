// Puts the routine editor into the tab host under the "procedure-editor" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { RoutineEditor } from "./RoutineEditor";

export const screens: Record<string, TabScreen> = {
  "procedure-editor": ({ tab }: { tab: Tab }) => createElement(RoutineEditor, { connectionId: tab.connectionId, database: tab.database ?? "" }),
};
