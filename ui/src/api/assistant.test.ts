import { describe, expect, it } from "vitest";
import { AI_QUERY_STOPPED, untilStopped } from "./assistant";

describe("untilStopped", () => {
  it("stops waiting for an answer that never comes", async () => {
    const c = new AbortController();
    const waiting = untilStopped(new Promise<string>(() => {}), c.signal);
    c.abort();
    await expect(waiting).rejects.toBe(AI_QUERY_STOPPED);
  });

  it("refuses at once when already stopped", async () => {
    const c = new AbortController();
    c.abort();
    await expect(untilStopped(Promise.resolve("late"), c.signal)).rejects.toBe(AI_QUERY_STOPPED);
  });

  it("passes the answer or the error on when not stopped", async () => {
    const c = new AbortController();
    await expect(untilStopped(Promise.resolve("SELECT 1"), c.signal)).resolves.toBe("SELECT 1");
    await expect(untilStopped(Promise.reject("API error 401 Unauthorized: bad key"), c.signal)).rejects.toBe(
      "API error 401 Unauthorized: bad key",
    );
    await expect(untilStopped(Promise.resolve(1))).resolves.toBe(1);
  });

  it("an abort after the answer changes nothing", async () => {
    const c = new AbortController();
    const done = untilStopped(Promise.resolve("x"), c.signal);
    await expect(done).resolves.toBe("x");
    c.abort();
    await expect(done).resolves.toBe("x");
  });
});
