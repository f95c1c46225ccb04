import { useEffect, useState } from "react";
import { invoke } from "./ipc";

interface AppVersion {
  build: string;
  version: string;
}

export function App() {
  const [version, setVersion] = useState<AppVersion | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<AppVersion>("get_app_version")
      .then(setVersion)
      .catch((e) => setError(String(e)));
  }, []);

  // Back-end texts are shown as text, never parsed as markup.
  return (
    <main className="start">
      <h1>QuorSQL</h1>
      {version && (
        <p data-testid="app-version">
          {version.version} (build {version.build})
        </p>
      )}
      {error && (
        <p className="error" data-testid="app-error">
          {error}
        </p>
      )}
    </main>
  );
}
