// Puts user management and the privilege manager into the tab host under
// the "user-management" and "privilege-manager" kinds.
import { createElement } from "react";
import { TAB_SCREENS } from "../shell/tabScreens";
import type { Tab } from "../store/types";
import { PrivilegeManager } from "./PrivilegeManager";
import { UserManagement } from "./UserManagement";

TAB_SCREENS["user-management"] = ({ tab }: { tab: Tab }) => createElement(UserManagement, { connectionId: tab.connectionId });
TAB_SCREENS["privilege-manager"] = ({ tab }: { tab: Tab }) => createElement(PrivilegeManager, { connectionId: tab.connectionId });
