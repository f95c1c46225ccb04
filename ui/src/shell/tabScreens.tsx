import type { ComponentType } from "react";
import type { Tab } from "../store/types";

// Screens of the tab kinds, filled in by the modules that draw them. A kind
// without a screen shows an empty body.
export const TAB_SCREENS: Record<string, ComponentType<{ tab: Tab }>> = {};
