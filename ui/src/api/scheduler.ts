// Typed calls of the scheduled tasks: the stored list, saving, deleting and
// running one now. The back end emits `scheduled-tasks-changed` when the
// list changes.
import { invoke } from "../ipc";

export interface ScheduledTask {
  id: string;
  name: string;
  conn_id: string;
  database: string;
  action: "query" | "backup";
  sql?: string;
  output_path?: string;
  interval_minutes: number;
  last_run_at?: number;
  last_status?: string;
  enabled: boolean;
}

export const listScheduledTasks = () => invoke<ScheduledTask[]>("list_scheduled_tasks");

export const saveScheduledTask = (task: ScheduledTask) => invoke<void>("save_scheduled_task", { task });

export const deleteScheduledTask = (id: string) => invoke<void>("delete_scheduled_task", { id });

// Answers the run's result text; refused while the task already runs.
export const runScheduledTask = (task: ScheduledTask) => invoke<string>("run_scheduled_task", { task });
