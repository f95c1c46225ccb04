// Puts the backup and restore tab into the tab host under the
// "backup-restore" kind (the tree's "Backup / Restore" entry opens it).
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { BackupRestoreTab } from "./BackupRestoreTab";

export const screens: Record<string, TabScreen> = {
  "backup-restore": ({ tab }: { tab: Tab }) => createElement(BackupRestoreTab, { connectionId: tab.connectionId, database: tab.database ?? "" }),
};
