import { describe, expect, it } from "vitest";
import type { ProcessInfo } from "../api/processes";
import { allSelected, blockedIds, commandTone, isBlocked, keepExisting, toggleAll, toggleId, toggleInfo } from "./rules";

const proc = (id: number, state: string | null, info: string | null = null): ProcessInfo => ({
  id, user: "u", host: "h", db: null, command: "Query", time: 0, state, info,
});

describe("process list rules", () => {
  it.each<[string | null, boolean]>([
    ["Waiting for table metadata lock", true],
    ["WAITING FOR TABLE FLUSH", true],
    ["Lock wait", true],
    ["Sending data", false],
    ["", false],
    [null, false],
  ])("state %j blocked: %s", (state, blocked) => {
    expect(isBlocked({ state })).toBe(blocked);
  });

  it("lists blocked ids in list order", () => {
    expect(blockedIds([proc(1, "Sending data"), proc(7, "Waiting for table metadata lock"), proc(3, "lock wait")])).toEqual([7, 3]);
    expect(blockedIds([proc(1, null)])).toEqual([]);
  });

  it("toggles one row, all rows and drops vanished sessions", () => {
    const list = [proc(1, null), proc(2, null)];
    let sel = toggleId(new Set(), 2);
    expect([...sel]).toEqual([2]);
    expect(allSelected(list, sel)).toBe(false);
    sel = toggleAll(list, sel);
    expect([...sel].sort()).toEqual([1, 2]);
    expect(allSelected(list, sel)).toBe(true);
    expect(toggleAll(list, sel).size).toBe(0);
    expect(toggleId(sel, 1).has(1)).toBe(false);
    expect(allSelected([], new Set())).toBe(false);
    expect([...keepExisting([proc(2, null)], new Set([1, 2]))]).toEqual([2]);
  });

  it("opens the statement panel only for a statement and closes it on a second click", () => {
    expect(toggleInfo(null, proc(4, null, "SELECT 1"))).toBe(4);
    expect(toggleInfo(4, proc(4, null, "SELECT 1"))).toBe(null);
    expect(toggleInfo(4, proc(5, null, "SELECT 2"))).toBe(5);
    expect(toggleInfo(4, proc(5, null, null))).toBe(4);
  });

  it.each([["Sleep", "muted"], ["Query", "accent"], ["Connect", "success"], ["Binlog Dump", "normal"]])("command %s is %s", (c, tone) => {
    expect(commandTone(c)).toBe(tone);
  });
});
