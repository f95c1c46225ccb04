import { useEffect, useRef, useState } from "react";
import { listen, type Unlisten } from "../../ipc";
import { useLatest } from "./useLatest";

export type TaskStage = "idle" | "running" | "done";

export interface LongTask<P> {
  stage: TaskStage;
  running: boolean;
  progress: P;
  setProgress(change: P | ((p: P) => P)): void;
  // Runs `work` while the task's progress event is heard, from `start` (else
  // the first progress). Whatever fails, the listener itself or the work, is
  // handed to `fail`; the stage is "done" afterwards either way.
  run(work: () => Promise<void>, opts?: { start?: P; fail?(e: unknown): void }): Promise<void>;
}

// A back-end task that runs in stages and reports each on `event`: `step`
// folds an event's payload into the progress (by default the payload is the
// progress). Events are heard only while the work runs, and never after the
// dialog is gone.
export function useLongTask<E, P = E>(event: string, initial: P, step: (progress: P, payload: E) => P = (_, payload) => payload as unknown as P): LongTask<P> {
  const [stage, setStage] = useState<TaskStage>("idle");
  const [progress, setProgress] = useState<P>(initial);
  const unlisten = useRef<Unlisten | null>(null);
  const latest = useLatest({ event, initial, step });
  useEffect(() => () => unlisten.current?.(), []);

  const run = async (work: () => Promise<void>, opts: { start?: P; fail?(e: unknown): void } = {}) => {
    const { event, initial } = latest.current;
    setStage("running");
    setProgress(opts.start ?? initial);
    try {
      unlisten.current = await listen<E>(event, (e) => setProgress((p) => latest.current.step(p, e.payload)));
      await work();
    } catch (e) {
      if (!opts.fail) throw e;
      opts.fail(e);
    } finally {
      unlisten.current?.();
      unlisten.current = null;
      setStage("done");
    }
  };
  return { stage, running: stage === "running", progress, setProgress, run };
}
