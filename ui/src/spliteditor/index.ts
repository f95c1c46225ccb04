// Puts the split editor into the tab host under the "query-split" kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { SplitQueryTab } from "./SplitQueryTab";

TAB_SCREENS["query-split"] = ({ tab }: { tab: Tab }) => createElement(SplitQueryTab, { connectionId: tab.connectionId, database: tab.database });
