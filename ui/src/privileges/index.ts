// Puts user management and the privilege manager into the tab host under
// the "user-management" and "privilege-manager" kinds.
import { createElement } from "react";
import type { TabScreen } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { PrivilegeManager } from "./PrivilegeManager";
import { UserManagement } from "./UserManagement";

export const screens: Record<string, TabScreen> = {
  "user-management": ({ tab }: { tab: Tab }) => createElement(UserManagement, { connectionId: tab.connectionId }),
  "privilege-manager": ({ tab }: { tab: Tab }) => createElement(PrivilegeManager, { connectionId: tab.connectionId, user: tab.user }),
};
