import { openDetachedWindow } from "../api/shell";
import { shellMode } from "../opener";
import { handoverRecord } from "../store/rules";
import { KEYS, writeJson } from "../store/storage";
import type { Tab } from "../store/types";

// Hands a tab to a new window through web storage. The record carries the
// profile's id only; the new window loads the profile from the back-end, so
// no password ever lands in web storage.
export async function detachTab(tab: Tab): Promise<void> {
  const key = crypto.randomUUID();
  if (!writeJson(KEYS.handoverPrefix + key, handoverRecord(tab))) return;
  // A browser has no windows of ours: the page opens the detached view in a
  // new browser tab of the same origin, which reads the same web storage.
  if ((await shellMode()) === "browser") {
    window.open(detachedAddress(window.location, key), "_blank", "noopener");
    return;
  }
  try {
    await openDetachedWindow(key, tab.title);
  } catch (e) {
    console.error("Failed to open new window:", e);
  }
}

// This page's address with "?detached=<key>", the fragment (the launch
// token) kept.
export function detachedAddress(loc: { origin: string; pathname: string; hash: string }, key: string): string {
  return `${loc.origin}${loc.pathname}?detached=${encodeURIComponent(key)}${loc.hash}`;
}
