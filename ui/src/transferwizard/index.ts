// Registers the data transfer tab's screen.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TransferWizard } from "./TransferWizard";

export const screens: Record<string, TabScreen> = {
  "data-transfer": ({ tab }: { tab: Tab }) => createElement(TransferWizard, { tab }),
};
