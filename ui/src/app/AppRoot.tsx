import { useCallback, useEffect, useState } from "react";
import { applySettings, useAppStore } from "../store/appStore";
import { ConnectionManager } from "../connections/ConnectionManager";
import { SplashScreen } from "../shell/SplashScreen";
import "../shell/shell.css";
import { onDemand } from "../shell/onDemand";

// The workspace (tree, tabs, menus) and a detached tab's window load their
// code when first drawn: the connection manager shown at start needs neither.
const Workspace = onDemand("the workspace", () => import("./Workspace").then((m) => m.Workspace));
const DetachedTabView = onDemand("the detached tab", () => import("../shell/DetachedTabView").then((m) => m.DetachedTabView));

// The page's mode is read once: "?detached=<key>" shows one handed-over tab.
export function detachedKey(search: string): string | null {
  return new URLSearchParams(search).get("detached");
}

export function AppRoot({ detached }: { detached: string | null }) {
  const [splashDone, setSplashDone] = useState(detached !== null);
  const screen = useAppStore((s) => s.screen);
  // Once opened, the workspace stays mounted behind the connection manager,
  // so its tabs keep their results, runs and pending edits.
  const [workspaceMade, setWorkspaceMade] = useState(screen === "main");
  useEffect(() => {
    if (screen === "main") setWorkspaceMade(true);
  }, [screen]);
  useEffect(() => applySettings(useAppStore.getState().settings), []);
  const compact = useAppStore((s) => s.settings.compactView === true);
  useEffect(() => {
    document.documentElement.classList.toggle("compact", compact);
  }, [compact]);
  const done = useCallback(() => setSplashDone(true), []);

  if (detached !== null) return <DetachedTabView handoverKey={detached} />;
  // The application is laid out under the splash so it is ready when it ends.
  return (
    <>
      {!splashDone && <SplashScreen onDone={done} />}
      <div className={splashDone ? "app" : "app app-hidden"} aria-hidden={!splashDone}>
        {screen === "connections" && <ConnectionManager />}
        {(workspaceMade || screen === "main") && (
          <div className={screen === "main" ? "workspace-host" : "workspace-host hidden"}>
            <Workspace />
          </div>
        )}
      </div>
    </>
  );
}
