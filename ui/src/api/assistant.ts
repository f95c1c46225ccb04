// Typed calls of the assistant commands: the AI connection list and whether
// the knowledge add-on is installed.
import { invoke } from "../ipc";
import type { AiConnection } from "../store/types";

export interface KnowledgeStatus {
  addon_present?: boolean;
}

export const knowledgeStatus = () => invoke<KnowledgeStatus>("knowledge_status");

export const loadAiConnections = () => invoke<AiConnection[]>("load_ai_connections");

export const saveAiConnections = (conns: AiConnection[]) => invoke<void>("save_ai_connections", { conns });
