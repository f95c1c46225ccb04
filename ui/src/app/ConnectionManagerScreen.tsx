import { useEffect, useState } from "react";
import { openConnection, reloadConnections, useAppStore } from "../store/appStore";
import { useTexts } from "../texts";
import { Icon } from "../shell/Icon";
import { serverErrorText } from "../shell/errorText";
import { onDemand } from "../shell/onDemand";

const SettingsDialog = onDemand("the settings dialog", () => import("../settings/SettingsDialog").then((m) => m.SettingsDialog));

// Reduced start screen: the saved profiles, each opening the workspace. The
// full connection manager (editing, groups, tests) replaces it.
export function ConnectionManagerScreen() {
  const t = useTexts();
  const connections = useAppStore((s) => s.connections);
  const settingsModal = useAppStore((s) => s.settingsModal);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    reloadConnections()
      .catch((e) => setError(serverErrorText(e)));
  }, []);

  return (
    <div className="conn-cards" data-testid="connection-manager">
      <div className="row">
        <h2>{t.connections}</h2>
        <button className="btn btn-default" onClick={() => useAppStore.getState().openSettingsModal("general")}>
          <Icon name="settings" /> {t.settings}
        </button>
      </div>
      {error && <div className="text-danger error-msg">{error}</div>}
      {connections.map((c) => (
        <div key={c.id} className="conn-card" data-testid="conn-card" onClick={() => openConnection(c.id)}>
          {c.color ? <span className="color-square" style={{ background: String(c.color) }} /> : <Icon name="database" />}
          <span>{c.name}</span>
          <span className="text-muted">{c.host}</span>
        </div>
      ))}
      {settingsModal.open && (
        <SettingsDialog initialTab={settingsModal.tab} onClose={() => useAppStore.getState().closeSettingsModal()} />
      )}
    </div>
  );
}
