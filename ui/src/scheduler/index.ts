// Puts the task scheduler into the tab host under the "task-scheduler" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TaskSchedulerTab } from "./TaskSchedulerTab";

export const screens: Record<string, TabScreen> = {
  "task-scheduler": ({ tab }: { tab: Tab }) => createElement(TaskSchedulerTab, { connectionId: tab.connectionId, database: tab.database }),
};
