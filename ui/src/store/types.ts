// Records the store holds. The records the back-end answers live with the
// calls that answer them, and are named here too for the screens.
export type { AiConnection } from "../api/assistant";
export type { Connection, ConnectionDraft } from "../api/connections";
export type { QueryFile } from "../api/files";
export type { PingAnswer } from "../api/tunnels";

export interface Tab {
  id: string;
  type: string;
  title: string;
  // A title that is one text of the table follows the interface language.
  titleKey?: string;
  connectionId: string;
  database?: string;
  table?: string;
  sql?: string;
  isDirty?: boolean;
  savedQueryId?: string;
  savedQueryName?: string;
  tables?: string[];
  targetConnectionId?: string;
  targetDatabase?: string;
  // A privilege-manager tab: the user key the user management row asked for.
  user?: string;
}

export interface Target {
  connectionId: string;
  database: string;
}

export interface SavedQuery {
  id: string;
  createdAt: number;
  name: string;
  sql: string;
  connId: string;
  database: string;
}

export interface HistoryEntry {
  id: string;
  sql: string;
  connId: string;
  database: string;
  executedAt: number;
  duration_ms: number;
  rows_count: number;
  error?: string;
  // The user stopped it: not a failure of the statement.
  stopped?: boolean;
}

export interface TreeNode {
  id: string;
  type?: string;
  label?: string;
  connectionId?: string;
  database?: string;
  children?: TreeNode[];
  [field: string]: unknown;
}

export interface Settings {
  language: string;
  uiFontFamily: string;
  uiFontSize: number;
  gridFontFamily: string;
  gridFontSize: number;
  theme: string;
  sidebarWidth: number;
  [field: string]: unknown;
}
