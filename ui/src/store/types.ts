// Records the store holds. Connection is the profile as load_connections
// answers it; the page only reads the fields it names here.
export interface Connection {
  id: string;
  name: string;
  db_type: string;
  host: string;
  port: number;
  username: string;
  password?: string;
  database?: string | null;
  color?: string | null;
  [field: string]: unknown;
}

export interface Tab {
  id: string;
  type: string;
  title: string;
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

export interface AiConnection {
  id: string;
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
