// Typed calls of the tunnel commands: the PHP endpoint script of the HTTP
// tunnel and the check of a deployed endpoint.
import { invoke } from "../ipc";
import type { ConnectionDraft, PingAnswer } from "../store/types";

export interface TunnelScript {
  key: string;
  // Where the script was saved; empty when the save dialog was cancelled.
  saved_path?: string | null;
}

// Saved to `path` when given, else where the save dialog says.
export const generateTunnelScript = (args: { existingKey: string | null; timeLimit: string | null; memoryLimit: string | null; path?: string }) =>
  invoke<TunnelScript>("generate_tunnel_script", args);

export const tunnelPing = (conn: ConnectionDraft) => invoke<PingAnswer>("tunnel_ping", { conn });
