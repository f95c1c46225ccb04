// Puts the task scheduler into the tab host under the "task-scheduler" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TaskSchedulerTab } from "./TaskSchedulerTab";

TAB_SCREENS["task-scheduler"] = ({ tab }: { tab: Tab }) => createElement(TaskSchedulerTab, { connectionId: tab.connectionId, database: tab.database });
