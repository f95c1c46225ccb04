// Typed calls of the knowledge add-on commands.
import { invoke } from "../ipc";

export interface Fact {
  entity: string;
  relation: string;
  target: string;
}

export interface VerifyRow extends Fact {
  status: "ok" | "weak" | "fail";
  top_token: string;
  top_percent: number;
}

export interface KnowledgeModel {
  name: string;
  size_bytes: number;
  has_inference: boolean;
}
export interface KnowledgeStatusFull {
  addon_present: boolean;
  kelvo_path: string;
  models: KnowledgeModel[];
}
export interface PatchInfo {
  name: string;
  size_bytes: number;
  modified_ms: number;
}
export interface InferRow {
  token: string;
  percent: number;
}
export interface InsertOptions {
  mode: "knn" | "compose";
  alpha: number | null;
  at_layer: null;
  confidence: null;
}
export interface InsertResult {
  inserted: number;
  failed: number;
  patch_file: string;
}
export interface CardResult {
  path: string;
  facts: number;
  est_tokens: number;
}

export const knowledgeStatusFull = () => invoke<KnowledgeStatusFull>("knowledge_status");
export const pickModel = () => invoke<string | null>("knowledge_pick_model");
export const pickModelDir = () => invoke<string | null>("knowledge_pick_model_dir");
export const prepareModel = (sourcePath: string) => invoke<unknown>("knowledge_prepare_model", { sourcePath, modelName: null });
export const deleteModel = (model: string) => invoke<void>("knowledge_delete_model", { model });
export const runKvq = (model: string, script: string, applyPatches: string[]) => invoke<string>("knowledge_run_kvq", { model, script, applyPatches });
export const infer = (model: string, prompt: string, applyPatches: string[]) => invoke<InferRow[]>("knowledge_infer", { model, prompt, top: 5, applyPatches });
export const listPatches = (model: string) => invoke<PatchInfo[]>("knowledge_list_patches", { model });
export const deletePatch = (model: string, patch: string) => invoke<void>("knowledge_delete_patch", { model, patch });
export const exportPatch = (model: string, patch: string) => invoke<unknown>("knowledge_export_patch", { model, patch });
export const importPatch = (model: string) => invoke<unknown>("knowledge_import_patch", { model });
export const exportCard = (model: string, patches: string[]) => invoke<CardResult | null>("knowledge_export_card", { model, patches });
export const insertBatch = (model: string, patchName: string, facts: Fact[], options: InsertOptions) =>
  invoke<InsertResult>("knowledge_insert_batch", { model, patchName, facts, options });
export const verifyFacts = (model: string, facts: Fact[], applyPatches: string[]) => invoke<VerifyRow[]>("knowledge_verify_facts", { model, facts, applyPatches });
