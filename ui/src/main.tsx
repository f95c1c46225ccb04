import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installLinkHandler } from "./opener";
import { loadAiConnections, setAiSaveFailureHandler } from "./store/appStore";
import { setSaveFailureHandler } from "./store/storage";
import { AppRoot, detachedKey } from "./shell/AppRoot";
import { alertDialog } from "./shell/dialogs";
import { DialogHost } from "./shell/DialogHost";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { currentTexts } from "./texts";
// Screens register their tab kinds when imported.
import "./editor";
import "./grid";
import "./theme/theme.css";

installLinkHandler(document);

// A change that could not be kept must not pass for saved.
setSaveFailureHandler((key, e) => {
  console.error(`[storage] ${key}:`, e);
  void alertDialog({ title: currentTexts().storageSaveFailed, message: `${key}: ${String(e)}`, danger: true });
});
setAiSaveFailureHandler((e) => {
  void alertDialog({ title: currentTexts().storageSaveFailed, message: String(e), danger: true });
});

const detached = detachedKey(window.location.search);
void loadAiConnections();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary label="root">
      <AppRoot detached={detached} />
      <DialogHost />
    </ErrorBoundary>
  </StrictMode>,
);
