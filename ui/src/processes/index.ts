// Puts the process list into the tab host under the "process-list" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { ProcessListTab } from "./ProcessListTab";

export const screens: Record<string, TabScreen> = {
  "process-list": ({ tab }: { tab: Tab }) => createElement(ProcessListTab, { connectionId: tab.connectionId }),
};
