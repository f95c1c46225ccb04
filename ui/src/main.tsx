import "./theme/styles";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installLinkHandler } from "./opener";
import { installKeyGuards } from "./shell/keys";
import { installModalFocus } from "./shell/modalFocus";
import { loadAiConnections, setAiSaveFailureHandler, useAppStore } from "./store/appStore";
import { setSaveFailureHandler, UnreadableStoreError } from "./store/storage";
import { AppRoot, detachedKey } from "./app/AppRoot";
import { alertDialog } from "./shell/dialogs";
import { DialogHost } from "./shell/DialogHost";
import { showUnheardOutcomes } from "./shell/unheardOutcomes";
import { keepCloseQuestionInLanguage } from "./shell/closeQuestion";
import { unreadableStoreMessage } from "./shell/unreadableStores";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { hasUnsavedWork } from "./shell/unsavedWork";
import { currentTexts, loadLanguage } from "./texts";
// Modules that add entries to the tree's menus when imported.
import "./maintenance";
import "./dbprops";
import "./runsql";
import { serverErrorText } from "./shell/errorText";
import { registerScreens } from "./screens";

installLinkHandler(document);
installKeyGuards(window);
installModalFocus(document);
registerScreens();

// A reload or a closed window asks first while typed SQL or grid edits would
// be lost (the desktop shell routes its close button through this too).
window.addEventListener("beforeunload", (e) => {
  if (!hasUnsavedWork(useAppStore.getState().tabs)) return;
  e.preventDefault();
  e.returnValue = "";
});

// A change that could not be kept must not pass for saved.
setSaveFailureHandler((key, e) => {
  console.error(`[storage] ${key}:`, e);
  const t = currentTexts();
  const message = e instanceof UnreadableStoreError ? unreadableStoreMessage({ key, asideKey: null }, t).message : `${key}: ${serverErrorText(e)}`;
  void alertDialog({ title: t.storageSaveFailed, message, danger: true });
});
setAiSaveFailureHandler((e) => {
  void alertDialog({ title: currentTexts().storageSaveFailed, message: serverErrorText(e), danger: true });
});

const detached = detachedKey(window.location.search);
void loadAiConnections();
keepCloseQuestionInLanguage();

// The first screen is drawn in its own language, not English first.
void loadLanguage(useAppStore.getState().settings.language).finally(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <ErrorBoundary label="root">
        <AppRoot detached={detached} />
        <DialogHost />
      </ErrorBoundary>
    </StrictMode>,
  );
  // A stored list that could not be read was kept aside or left alone: said.
  for (const store of useAppStore.getState().unreadableStores) void alertDialog({ ...unreadableStoreMessage(store, currentTexts()), danger: true });
  // What an earlier window could not hear, told to the main window.
  if (detached === null) void showUnheardOutcomes();
});
