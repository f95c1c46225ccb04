// Registers the screen of the "knowledge" tab kind.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import { KnowledgeTab } from "./KnowledgeTab";

export const screens: Record<string, TabScreen> = {
  knowledge: () => createElement(KnowledgeTab),
};
