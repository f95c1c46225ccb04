// Web storage of the page: every value is JSON text under a "quorsql-" key.
// Reads never fail the page; a write that the browser refuses (quota, a
// storage turned off) is reported through the save-failure handler so the
// user learns that the change will not survive a restart.
export const KEYS = {
  settings: "quorsql-settings",
  savedQueries: "quorsql-saved-queries",
  history: "quorsql-query-history",
  closedConnections: "quorsql-closed-connections",
  lastTarget: "quorsql-last-target",
  aiConnections: "quorsql-ai-connections",
  gridStatePrefix: "quorsql-grid-state-",
  handoverPrefix: "detached-tab-",
} as const;

import { asideKey } from "./rules";

// A value that could not be read and could not be kept aside either: its
// key is never written, so the only copy of what the user had stays.
export class UnreadableStoreError extends Error {
  constructor(readonly key: string) {
    super(`${key} holds a value that could not be read; it is not written over`);
  }
}
const heldUnread = new Set<string>();

type FailureHandler = (key: string, error: unknown) => void;
let onFailure: FailureHandler = (key, error) => console.error(`[storage] ${key}:`, error);

export function setSaveFailureHandler(handler: FailureHandler) {
  onFailure = handler;
}

export function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// Returns whether the value was stored.
export function writeJson(key: string, value: unknown): boolean {
  if (heldUnread.has(key)) {
    onFailure(key, new UnreadableStoreError(key));
    return false;
  }
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch (e) {
    onFailure(key, e);
    return false;
  }
}

export function removeKey(key: string) {
  if (heldUnread.has(key)) {
    onFailure(key, new UnreadableStoreError(key));
    return;
  }
  try {
    window.localStorage.removeItem(key);
  } catch (e) {
    onFailure(key, e);
  }
}

// Copies the unreadable `text` of `key` to a key of its own (rules.asideKey)
// and then frees `key` for new saves. Answers the key it went to, or null
// when it could not be copied: `key` is then held as it is, never written.
export function keepAside(key: string, text: string, nowMs: number = Date.now()): string | null {
  try {
    const storage = window.localStorage;
    const aside = asideKey(key, nowMs, (k) => storage.getItem(k) !== null);
    storage.setItem(aside, text);
    if (storage.getItem(aside) !== text) throw new Error(`${aside} did not keep its value`);
    storage.removeItem(key);
    return aside;
  } catch (e) {
    console.error(`[storage] ${key} could not be kept aside:`, e);
    heldUnread.add(key);
    return null;
  }
}

// Tests only: forgets the keys held unread.
export function forgetHeldKeys() {
  heldUnread.clear();
}
