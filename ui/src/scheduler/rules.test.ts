import { describe, expect, it } from "vitest";
import type { ScheduledTask } from "../api/scheduler";
import { intervalHint, intervalText, lastRunText, newTask, nextRunText, parseInterval, statusIsError, statusShort, taskDetail } from "./rules";

const t = { never: "never", waitingFirst: "first", soon: "soon", inWord: "in" };
const task = (over: Partial<ScheduledTask>): ScheduledTask => ({ ...newTask("id", "c", "db"), ...over });

describe("scheduler rules", () => {
  it.each([
    ["a query task shows its statement", task({ sql: "DELETE FROM log" }), "DELETE FROM log"],
    ["a backup task shows its file, not the statement it keeps from a new task", task({ action: "backup", output_path: "/b/shop.sql" }), "/b/shop.sql"],
    ["a backup task without a file shows nothing", task({ action: "backup" }), ""],
  ])("%s", (_n, t, shown) => expect(taskDetail(t)).toBe(shown));

  it.each([
    [45, "45min", "45min"],
    [60, "1h", "1.0h"],
    [90, "1.5h", "1.5h"],
    [120, "2h", "2.0h"],
    [100, "1.6666666666666667h", "1.7h"],
  ])("%d minutes read %s in the list and %s in the hint", (m, list, hint) => {
    expect(intervalText(m)).toBe(list);
    expect(intervalHint(m)).toBe(hint);
  });

  it.each([
    ["15", 15],
    ["abc", 60],
    ["", 60],
    ["0", 1],
    ["7.5", 7],
  ])("interval entry %j becomes %d", (text, n) => expect(parseInterval(text)).toBe(n));

  it("reads the next run from the last one and the interval", () => {
    const now = 1_000_000_000;
    expect(nextRunText(task({ enabled: false, last_run_at: now }), now, t)).toBe("—");
    expect(nextRunText(task({}), now, t)).toBe("first");
    expect(nextRunText(task({ last_run_at: now - 61 * 60_000 }), now, t)).toBe("soon");
    expect(nextRunText(task({ interval_minutes: 1, last_run_at: now - 60_000 + 61_000 }), now, t)).toBe("in 2m");
    expect(nextRunText(task({ interval_minutes: 61, last_run_at: now }), now, t)).toBe("in 1h 1m");
    expect(nextRunText(task({ interval_minutes: 120, last_run_at: now }), now, t)).toBe("in 2h");
    // 51 s after a run every minute: nine seconds, not "in 1m".
    expect(nextRunText(task({ interval_minutes: 1, last_run_at: now - 51_000 }), now, t)).toBe("in 9s");
    expect(lastRunText(task({}), t, String)).toBe("never");
    expect(lastRunText(task({ last_run_at: 5 }), t, (ms) => `at ${ms}`)).toBe("at 5");
  });

  it("cuts the status to 60 characters and marks errors", () => {
    const long = `ERR: ${"x".repeat(100)}`;
    expect(statusShort(long)).toHaveLength(60);
    expect([statusIsError(long), statusIsError("OK: written"), statusIsError(undefined)]).toEqual([true, false, false]);
  });

  it("starts a new task as a query every hour", () => {
    expect(newTask("u", "c1", "shop")).toEqual({ id: "u", name: "", conn_id: "c1", database: "shop", action: "query", sql: "SELECT 1", interval_minutes: 60, enabled: true });
  });
});
