// Puts the trigger editor into the tab host under the "trigger-editor" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TriggerEditor } from "./TriggerEditor";

export const screens: Record<string, TabScreen> = {
  "trigger-editor": ({ tab }: { tab: Tab }) =>
    createElement(TriggerEditor, { connectionId: tab.connectionId, database: tab.database ?? "", table: tab.table }),
};
