import { describe, expect, it } from "vitest";
import { useAppStore } from "../store/appStore";
import { UI_TEXTS } from "../texts";
import * as r from "./rules";

const t = UI_TEXTS.en;

describe("backup and restore rules", () => {
  it("proposes the path from the downloads folder and today's UTC date", () => {
    // 23:30 in UTC-5 is already the next day in UTC.
    const late = new Date("2026-03-01T04:30:00Z");
    expect(r.defaultBackupPath("/home/u/Downloads", "shop", late)).toBe("/home/u/Downloads/shop_backup_2026-03-01.sql");
    expect(r.defaultBackupPath("/tmp/", "shop", late)).toBe("/tmp/shop_backup_2026-03-01.sql");
    expect(r.pickDefaultName("/a/b/x.sql", "shop")).toBe("x.sql");
    expect(r.pickDefaultName("", "shop")).toBe("shop_backup.sql");
  });

  it("keeps 100 failed statements and counts every failure", () => {
    let s = r.NO_PROGRESS;
    for (let i = 0; i < 150; i++) s = r.restoreEvent(s, { index: i, total: 300, ok: false, stmt: `S${i}`, error: null }, t);
    s = r.restoreEvent(s, { index: 150, total: 300, ok: true, stmt: "ok" }, t);
    expect(s.failed).toBe(150);
    expect(s.errors).toHaveLength(100);
    expect(s.errors[0]).toEqual({ index: 0, stmt: "S0", error: t.brUnknownError });
    expect([s.percent, s.label]).toEqual([50, "150 / 300 statements"]);
    expect(r.shownFirst(s.failed, t)).toBe(t.brShownFirst.replace("{n}", "100").replace("{total}", "150"));
    expect(r.shownFirst(100, t)).toBeNull();
  });

  it("reports the answer, with failures when some statements failed, and the cancel text", () => {
    const done = r.restoreFinished(r.NO_PROGRESS, { success: 7, total: 10 }, t);
    expect(done.progress).toMatchObject({ percent: 100, failed: 3, label: "10 / 10 statements" });
    expect(done.message).toBe(t.brRestoreErrors.replace("{ok}", "7").replace("{total}", "10").replace("{failed}", "3"));
    expect(r.restoreFinished(r.NO_PROGRESS, { success: 4, total: 4 }, t).message).toBe(t.brRestoreOk.replace("{ok}", "4").replace("{total}", "4"));
    expect(r.restoreFailed("cancelled", t)).toBe(t.brRestoreCancelled);
    expect(r.restoreFailed("Access denied (1045)", t)).toBe("Access denied (1045)");
    expect(r.dumpProgress({ current: 0, total: 0 }, t)).toEqual({ percent: 0, label: "0 / 0 tables" });
  });

  it("writes its counts in the language's grouping", () => {
    useAppStore.setState({ settings: { ...useAppStore.getState().settings, language: "en" } });
    const done = r.restoreFinished(r.NO_PROGRESS, { success: 2322, total: 2322 }, t);
    expect(done.progress.label).toBe("2,322 / 2,322 statements");
    expect(done.message).toBe("Restore finished: 2,322 / 2,322 statements executed.");
    expect(r.restoreEvent(r.NO_PROGRESS, { index: 1200, total: 2322, ok: true, stmt: "x" }, t).label).toBe("1,200 / 2,322 statements");
    expect(r.dumpProgress({ current: 1500, total: 1500 }, t).label).toBe("1,500 / 1,500 tables");
  });

  it("shows long statements collapsed with their grouped length and copies as numbered comments", () => {
    const stmt = "x".repeat(1234);
    expect(r.errorStmt(stmt, t, (n) => n.toLocaleString("en-US"))).toEqual({
      kind: "collapsed",
      summary: `${"x".repeat(200)}… — ${t.brShowFullStmt} (1,234 ${t.brChars})`,
      full: stmt,
    });
    expect(r.errorStmt("y".repeat(300), t, String).kind).toBe("whole");
    expect(r.copyAllErrors([{ index: 0, stmt: "A", error: "e1" }, { index: 4, stmt: "B", error: "e2" }])).toBe("-- Naredba #1: e1\nA\n\n-- Naredba #5: e2\nB");
  });
});
