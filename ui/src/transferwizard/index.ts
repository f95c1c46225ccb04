// Registers the data transfer tab's screen.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { TransferWizard } from "./TransferWizard";

TAB_SCREENS["data-transfer"] = ({ tab }: { tab: Tab }) => createElement(TransferWizard, { tab });
