// Puts the backup and restore tab into the tab host under the
// "backup-restore" kind (the tree's "Backup / Restore" entry opens it).
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { BackupRestoreTab } from "./BackupRestoreTab";

TAB_SCREENS["backup-restore"] = ({ tab }: { tab: Tab }) => createElement(BackupRestoreTab, { connectionId: tab.connectionId, database: tab.database ?? "" });
