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
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch (e) {
    onFailure(key, e);
    return false;
  }
}

export function removeKey(key: string) {
  try {
    window.localStorage.removeItem(key);
  } catch (e) {
    onFailure(key, e);
  }
}
