import { openDetachedWindow } from "../api/shell";
import { handoverRecord } from "../store/rules";
import { KEYS, writeJson } from "../store/storage";
import type { Tab } from "../store/types";

// Hands a tab to a new window through web storage. The record carries the
// profile's id only; the new window loads the profile from the back-end, so
// no password ever lands in web storage.
export async function detachTab(tab: Tab): Promise<void> {
  const key = crypto.randomUUID();
  if (!writeJson(KEYS.handoverPrefix + key, handoverRecord(tab))) return;
  try {
    await openDetachedWindow(key, tab.title);
  } catch (e) {
    console.error("Failed to open new window:", e);
  }
}
