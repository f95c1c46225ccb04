// Puts the process list into the tab host under the "process-list" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { ProcessListTab } from "./ProcessListTab";

TAB_SCREENS["process-list"] = ({ tab }: { tab: Tab }) => createElement(ProcessListTab, { connectionId: tab.connectionId });
