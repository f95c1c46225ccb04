// Registers the screen of the "knowledge" tab kind.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import { KnowledgeTab } from "./KnowledgeTab";

TAB_SCREENS.knowledge = () => createElement(KnowledgeTab);
