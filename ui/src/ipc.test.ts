import { describe, expect, it } from "vitest";
import { Channel, CLOSED_TEXT, channelUrl, type SocketLike } from "./ipc";

// A socket the test drives by hand: what the page sent, and what the
// back-end says back.
class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: ((ev: Event) => void) | null = null;
  onclose: ((ev: CloseEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  sent: Array<{ id: number; cmd: string; args: unknown }> = [];
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.onclose?.({} as CloseEvent);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({} as Event);
  }
  deliver(frame: unknown) {
    this.onmessage?.({ data: JSON.stringify(frame) } as MessageEvent);
  }
}

function setup() {
  const sockets: FakeSocket[] = [];
  const channel = new Channel(() => {
    const s = new FakeSocket();
    sockets.push(s);
    queueMicrotask(() => s.open());
    return s;
  });
  return { channel, sockets };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("channel", () => {
  it("matches answers to their calls by id, values and error texts alike", async () => {
    const { channel, sockets } = setup();
    const first = channel.invoke("get_app_version");
    const second = channel.invoke("list_tables", { database: "shop" });
    await tick();
    const [a, b] = sockets[0].sent;
    expect(a).toEqual({ id: a.id, cmd: "get_app_version", args: {} });
    expect(b.args).toEqual({ database: "shop" });
    // Answered out of order.
    sockets[0].deliver({ id: b.id, err: "Table 'x' doesn't exist" });
    sockets[0].deliver({ id: a.id, ok: { build: "113", version: "1.0.113" } });
    await expect(second).rejects.toBe("Table 'x' doesn't exist");
    await expect(first).resolves.toEqual({ build: "113", version: "1.0.113" });
    expect(sockets).toHaveLength(1);
  });

  it("gives each handler only its own event, in order, until unlistened", async () => {
    const { channel, sockets } = setup();
    const seen: unknown[] = [];
    const other: unknown[] = [];
    const stop = await channel.listen<number>("dump-progress", (e) => seen.push(e.payload));
    await channel.listen("query_progress", (e) => other.push(e.payload));
    sockets[0].deliver({ event: "dump-progress", payload: 1 });
    sockets[0].deliver({ event: "query_progress", payload: { rows: 10000 } });
    sockets[0].deliver({ event: "dump-progress", payload: 2 });
    stop();
    sockets[0].deliver({ event: "dump-progress", payload: 3 });
    expect(seen).toEqual([1, 2]);
    expect(other).toEqual([{ rows: 10000 }]);
  });

  it("hands on the events of a merged frame one by one, in their order, among single ones", async () => {
    const { channel, sockets } = setup();
    const seen: unknown[] = [];
    await channel.listen("restore-stmt-result", (e) => seen.push(e.payload));
    await channel.listen("query_progress", (e) => seen.push(e.payload));
    sockets[0].deliver({ event: "restore-stmt-result", payload: 0 });
    sockets[0].deliver({
      events: [
        { event: "restore-stmt-result", payload: 1 },
        { event: "dump-progress", payload: "nobody listens" },
        { event: "query_progress", payload: 2 },
        { event: "restore-stmt-result", payload: 3 },
      ],
    });
    sockets[0].deliver({ event: "restore-stmt-result", payload: 4 });
    expect(seen).toEqual([0, 1, 2, 3, 4]);
  });

  it("rejects calls in flight when the socket closes and reconnects on the next call", async () => {
    const { channel, sockets } = setup();
    const lost = channel.invoke("execute_query");
    await tick();
    sockets[0].close();
    await expect(lost).rejects.toBe(CLOSED_TEXT);
    const again = channel.invoke("get_app_version");
    await tick();
    expect(sockets).toHaveLength(2);
    sockets[1].deliver({ id: sockets[1].sent[0].id, ok: null });
    await expect(again).resolves.toBeNull();
  });
});

describe("channelUrl", () => {
  it.each([
    ["#token=ab12", "127.0.0.1:5000", "ws://127.0.0.1:5000/ipc?token=ab12"],
    // The dev server's page is told where the channel is.
    ["#token=ab12&ipc=ws://127.0.0.1:6000/ipc", "127.0.0.1:1420", "ws://127.0.0.1:6000/ipc?token=ab12"],
    // Never a channel off this machine.
    ["#token=ab12&ipc=ws://evil.example:80/ipc", "127.0.0.1:5000", "ws://127.0.0.1:5000/ipc?token=ab12"],
    // The window's label goes with it, so the shell knows which window calls.
    ["#token=ab12&window=tab-0a1b2c3d4e5f", "127.0.0.1:5000", "ws://127.0.0.1:5000/ipc?token=ab12&window=tab-0a1b2c3d4e5f"],
    ["#token=ab12&window=a%2Fb", "127.0.0.1:5000", "ws://127.0.0.1:5000/ipc?token=ab12&window=a%2Fb"],
  ])("%s on %s", (hash, host, expected) => {
    expect(channelUrl({ hash, host })).toBe(expected);
  });

  it("refuses a page opened without its token", () => {
    expect(() => channelUrl({ hash: "", host: "127.0.0.1:5000" })).toThrow(/access token/);
  });
});
