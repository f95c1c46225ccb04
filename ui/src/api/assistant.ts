// Typed calls of the assistant commands: the AI connection list and whether
// the knowledge add-on is installed.
import { invoke } from "../ipc";

export interface AiConnection {
  id: string;
  [field: string]: unknown;
}

export interface KnowledgeStatus {
  addon_present?: boolean;
}

export const knowledgeStatus = () => invoke<KnowledgeStatus>("knowledge_status");

export const loadAiConnections = () => invoke<AiConnection[]>("load_ai_connections");

export const saveAiConnections = (conns: AiConnection[]) => invoke<void>("save_ai_connections", { conns });

// One record at a time: the back-end reads its file afresh, so what another
// instance saved meanwhile stays.
export const saveAiConnection = (conn: AiConnection) => invoke<void>("save_ai_connection", { conn });

export const deleteAiConnection = (id: string) => invoke<void>("delete_ai_connection", { id });

export interface AiMessage {
  role: string;
  content: string;
}

export interface AiQuery {
  baseUrl: string;
  apiType: string;
  token: string;
  username?: string | null;
  model: string;
  messages: AiMessage[];
}

// What a stopped ai_query rejects with, so callers can tell it from a
// provider's error and show nothing.
export const AI_QUERY_STOPPED = "ai_query stopped";

// Resolves as `p` does, unless `signal` aborts first: then it rejects with
// AI_QUERY_STOPPED at once. The back end still ends the request on its own
// time limit; its late answer is dropped.
export function untilStopped<T>(p: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return p;
  if (signal.aborted) return Promise.reject(AI_QUERY_STOPPED);
  return new Promise<T>((resolve, reject) => {
    const stop = () => reject(AI_QUERY_STOPPED);
    signal.addEventListener("abort", stop, { once: true });
    p.then(
      (v) => {
        signal.removeEventListener("abort", stop);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener("abort", stop);
        reject(e);
      },
    );
  });
}

export const aiQuery = (query: AiQuery, signal?: AbortSignal) =>
  untilStopped(invoke<string>("ai_query", { ...query }), signal);
