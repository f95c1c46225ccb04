// Puts the split editor into the tab host under the "query-split" kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { SplitQueryTab } from "./SplitQueryTab";

export const screens: Record<string, TabScreen> = {
  "query-split": ({ tab }: { tab: Tab }) => createElement(SplitQueryTab, { connectionId: tab.connectionId, database: tab.database }),
};
