// The window's channel to the back-end: one WebSocket to the program's
// loopback server, opened on first use. invoke() sends one command and
// resolves with its value or rejects with its error text; listen() adds a
// handler for one back-end event (events are filtered here, on the page).

export interface BackendEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type Unlisten = () => void;

export interface SocketLike {
  readyState: number;
  onopen: ((ev: Event) => void) | null;
  onclose: ((ev: CloseEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  send(data: string): void;
  close(): void;
}

export const CLOSED_TEXT = "The connection to QuorSQL was closed";

// Where the channel is: our own pages derive it from their origin; a page
// served by the dev server is told in its fragment. The token always comes
// from the fragment, which browsers never send to any server.
export function channelUrl(location: { hash: string; host: string }): string {
  const params = new URLSearchParams(location.hash.replace(/^#/, ""));
  const token = params.get("token");
  if (!token) throw new Error("This page was opened without its access token");
  let base = `ws://${location.host}/ipc`;
  const ipc = params.get("ipc");
  if (ipc && /^ws:\/\/(127\.0\.0\.1|localhost):\d+\/ipc$/.test(ipc)) base = ipc;
  // The window's label, as the shell named it, travels on to the back-end.
  const label = params.get("window");
  const named = label === null ? "" : `&window=${encodeURIComponent(label)}`;
  return `${base}?token=${encodeURIComponent(token)}${named}`;
}

export class Channel {
  private socket: SocketLike | null = null;
  private opened: Promise<void> | null = null;
  private nextId = 1;
  private pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private handlers = new Map<string, Set<EventHandler<never>>>();

  constructor(private readonly open: () => SocketLike) {}

  private connect(): Promise<void> {
    if (this.opened) return this.opened;
    const socket = this.open();
    this.socket = socket;
    this.opened = new Promise<void>((resolve, reject) => {
      socket.onopen = () => resolve();
      socket.onerror = () => reject(CLOSED_TEXT);
      socket.onclose = () => {
        reject(CLOSED_TEXT);
        this.dropConnection();
      };
    });
    socket.onmessage = (ev) => this.receive(String(ev.data));
    return this.opened;
  }

  // A later call opens a fresh socket; calls in flight cannot be answered.
  private dropConnection() {
    this.socket = null;
    this.opened = null;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(CLOSED_TEXT);
  }

  private receive(text: string) {
    let frame: { id?: number; ok?: unknown; err?: string; event?: string; payload?: unknown; events?: unknown };
    try {
      frame = JSON.parse(text);
    } catch {
      console.error("[ipc] unreadable frame from the back-end");
      return;
    }
    // Events that waited for the socket together come in one frame; each is
    // handed on as if it had come alone, in its order.
    if (Array.isArray(frame.events)) {
      for (const e of frame.events as { event?: unknown; payload?: unknown }[]) {
        if (typeof e?.event === "string") this.deliver(e.event, e.payload);
      }
      return;
    }
    if (typeof frame.event === "string") {
      this.deliver(frame.event, frame.payload);
      return;
    }
    if (typeof frame.id !== "number") return;
    const p = this.pending.get(frame.id);
    if (!p) return;
    this.pending.delete(frame.id);
    if ("err" in frame) p.reject(frame.err);
    else p.resolve(frame.ok);
  }

  private deliver(event: string, payload: unknown) {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h({ event, payload } as never);
      } catch (e) {
        console.error(`[ipc] handler of ${event} failed`, e);
      }
    }
  }

  async invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    await this.connect();
    const socket = this.socket;
    if (!socket) throw CLOSED_TEXT;
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      socket.send(JSON.stringify({ id, cmd, args }));
    });
  }

  // invoke() with its arguments already written as one JSON object: a
  // caller that sends many rows writes them as it goes, so the page never
  // holds them as objects and as text at once.
  async invokeText<T = unknown>(cmd: string, argsJson: string): Promise<T> {
    await this.connect();
    const socket = this.socket;
    if (!socket) throw CLOSED_TEXT;
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      socket.send(`{"id":${id},"cmd":${JSON.stringify(cmd)},"args":${argsJson}}`);
    });
  }

  // Resolves once the socket is open, so every event the back-end sends
  // from then on reaches `handler`, in the order it was sent.
  async listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    await this.connect();
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    const h = handler as EventHandler<never>;
    set.add(h);
    return () => {
      const current = this.handlers.get(event);
      current?.delete(h);
      if (current && current.size === 0) this.handlers.delete(event);
    };
  }
}

let shared: Channel | null = null;
function channel(): Channel {
  if (!shared) shared = new Channel(() => new WebSocket(channelUrl(window.location)));
  return shared;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return channel().invoke<T>(cmd, args);
}

export function invokeText<T = unknown>(cmd: string, argsJson: string): Promise<T> {
  return channel().invokeText<T>(cmd, argsJson);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return channel().listen<T>(event, handler);
}
