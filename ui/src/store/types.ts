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

// One saved-query file of a profile's queries folder.
export interface QueryFile {
  name: string;
  sql: string;
  filename: string;
}

// What the HTTP tunnel endpoint tells about itself.
export interface PingAnswer {
  protocol: number;
  php: string;
  mysqli: boolean;
  openssl: boolean;
  max_execution_time: string | number;
  memory_limit: string;
  post_max_size: string;
  requested_time_limit?: string | null;
  requested_memory_limit?: string | null;
  app_protocol: number;
}

// A profile still being edited: the back-end checks the fields it needs.
export type ConnectionDraft = Partial<Connection> & { id: string };
