// Typed calls of the tunnel commands: the PHP endpoint script of the HTTP
// tunnel and the check of a deployed endpoint.
import { invoke } from "../ipc";
import type { ConnectionDraft } from "./connections";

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

export interface TunnelScript {
  key: string;
  // Where the script was saved; empty when the save dialog was cancelled.
  saved_path?: string | null;
}

// Saved to `path` when given, else where the save dialog says.
export const generateTunnelScript = (args: { existingKey: string | null; timeLimit: string | null; memoryLimit: string | null; path?: string }) =>
  invoke<TunnelScript>("generate_tunnel_script", args);

export const tunnelPing = (conn: ConnectionDraft) => invoke<PingAnswer>("tunnel_ping", { conn });
