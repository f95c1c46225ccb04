// Typed calls of the file commands: the saved-query files of a profile's
// queries folder and opening a folder in the desktop's file manager.
import { invoke } from "../ipc";

// One saved-query file of a profile's queries folder.
export interface QueryFile {
  name: string;
  sql: string;
  filename: string;
}

export const loadSavedQueries = (queriesPath: string, database: string) =>
  invoke<QueryFile[]>("load_saved_queries", { queriesPath, database });

export const saveQueryFile = (queriesPath: string, database: string, name: string, sql: string) =>
  invoke<void>("save_query_file", { queriesPath, database, name, sql });

export const openFolder = (path: string) => invoke<void>("open_folder", { path });
