// The queue behind every confirmation, message and one-line prompt. Requests
// are shown one at a time, in the order they were asked for.
export type DialogKind = "confirm" | "alert" | "prompt";

export interface DialogRequest {
  id: number;
  kind: DialogKind;
  title: string;
  message: string;
  danger?: boolean;
  okLabel?: string;
  defaultValue?: string;
  settle(answer: boolean | string | null): void;
}

type Listener = (queue: DialogRequest[]) => void;

let queue: DialogRequest[] = [];
let nextId = 1;
const listeners = new Set<Listener>();

function publish(next: DialogRequest[]) {
  queue = next;
  for (const l of [...listeners]) l(queue);
}

function request(kind: DialogKind, fields: Omit<DialogRequest, "id" | "kind" | "settle">) {
  return new Promise<boolean | string | null>((resolve) => {
    const id = nextId++;
    const settle = (answer: boolean | string | null) => {
      if (!queue.some((r) => r.id === id)) return;
      publish(queue.filter((r) => r.id !== id));
      resolve(answer);
    };
    publish([...queue, { ...fields, id, kind, settle }]);
  });
}

export function subscribeDialogs(listener: Listener): () => void {
  listeners.add(listener);
  listener(queue);
  return () => listeners.delete(listener);
}

interface Common {
  title: string;
  message: string;
  danger?: boolean;
  okLabel?: string;
}

export async function confirmDialog(o: Common): Promise<boolean> {
  return (await request("confirm", o)) === true;
}

export async function alertDialog(o: Common): Promise<void> {
  await request("alert", o);
}

export async function promptDialog(o: {
  title: string;
  message: string;
  defaultValue?: string;
  okLabel?: string;
}): Promise<string | null> {
  const a = await request("prompt", o);
  return typeof a === "string" ? a : null;
}
