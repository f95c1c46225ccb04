// Typed calls of the server-session commands: the process list of a
// profile's server and killing one session. Each rejects with the command's
// own error text.
import { invoke } from "../ipc";
import type { Connection } from "./connections";

export interface ProcessInfo {
  id: number;
  user: string;
  host: string;
  db: string | null;
  command: string;
  time: number;
  state: string | null;
  info: string | null;
}

export const getProcessList = (conn: Connection) => invoke<ProcessInfo[]>("get_process_list", { conn });

export const killProcess = (conn: Connection, processId: number) => invoke<void>("kill_process", { conn, processId });
