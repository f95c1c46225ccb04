// The profiles' export and import dialog, opened from the connection manager
// and the workspace's menu, loaded with its first opening.
import { onDemand } from "../shell/onDemand";

export const ConnectionsTransferDialog = onDemand("the connections transfer dialog", () => import("./ConnectionsTransferDialog").then((m) => m.ConnectionsTransferDialog));
