// The tab kinds and the modules whose screens draw them. A module loads,
// as a chunk of its own, when a tab of one of its kinds is first drawn.
import { screensOnDemand, type TabScreen } from "./shell/tabScreens";

type ScreenModule = () => Promise<{ screens: Record<string, TabScreen> }>;

export const SCREEN_MODULES: ReadonlyArray<readonly [readonly string[], ScreenModule]> = [
  [["query"], () => import("./editor")],
  [["table-data"], () => import("./grid")],
  [["visual-query"], () => import("./querybuilder")],
  [["er-diagram"], () => import("./er")],
  [["query-profiler"], () => import("./profiler")],
  [["process-list"], () => import("./processes")],
  [["data-search"], () => import("./datasearch")],
  [["table-history"], () => import("./history")],
  [["structure-compare"], () => import("./structcompare")],
  [["data-compare"], () => import("./datacompare")],
  [["knowledge"], () => import("./knowledge")],
  [["table-structure"], () => import("./structure")],
  [["trigger-editor"], () => import("./triggers")],
  [["view-editor"], () => import("./viewedit")],
  [["user-management", "privilege-manager"], () => import("./privileges")],
  [["procedure-editor"], () => import("./routines")],
  [["data-transfer"], () => import("./transferwizard")],
  [["task-scheduler"], () => import("./scheduler")],
  [["query-split"], () => import("./spliteditor")],
  [["backup-restore"], () => import("./backup")],
];

export function registerScreens(): void {
  for (const [kinds, load] of SCREEN_MODULES) screensOnDemand(kinds, load);
}
