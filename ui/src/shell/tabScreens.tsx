import type { ComponentType } from "react";
import type { Tab } from "../store/types";
import { onDemand } from "./onDemand";

export type TabScreen = ComponentType<{ tab: Tab }>;

// Screens of the tab kinds, filled in by the modules that draw them. A kind
// without a screen shows an empty body.
export const TAB_SCREENS: Record<string, TabScreen> = {};

// Kinds whose module, loaded when a tab of one of them is first drawn,
// exports their screens as `screens`.
export function screensOnDemand(kinds: readonly string[], load: () => Promise<{ screens: Record<string, TabScreen> }>): void {
  for (const kind of kinds) TAB_SCREENS[kind] = onDemand(`the ${kind} screen`, () => load().then((m) => m.screens[kind]));
}
