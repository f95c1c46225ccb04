// Browser tests of the task scheduler tab and the split editor against the
// real program and the MariaDB server of scripts/testenv. Registered by
// browser_test.mjs.
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";
import { expandDb, menuPick, nodeRow, serverOf } from "./treemenu_test.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const my = serverProfiles().mariadb;
  if (!my) {
    if (process.env.CI === "true")
      test("scheduler tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip scheduler tests: source the env file of scripts/testenv to run them");
    return;
  }

  test("scheduler: a backup task is created, run now, reports OK, and its file restores", async () => {
    const conn = { ...my, id: "e2e-sched-my", name: "Scheduler MariaDB", database: "quor_e2e_sched" };
    const out = path.join(work, "sched_backup.sql");
    const srv = await serverOf(browser, harness);
    await srv.save(conn);
    for (const d of ["quor_e2e_sched", "quor_e2e_sched_back"]) await srv.run(conn, my.database, `DROP DATABASE IF EXISTS ${d}`);
    await srv.run(conn, my.database, "CREATE DATABASE quor_e2e_sched");
    await srv.run(conn, my.database, "CREATE DATABASE quor_e2e_sched_back");
    await srv.run(conn, "quor_e2e_sched", "CREATE TABLE notes (id INT PRIMARY KEY, body TEXT)");
    await srv.run(conn, "quor_e2e_sched", "INSERT INTO notes VALUES (1, 'it''s one'), (2, 'two\\nlines')");
    for (const t of await srv.invoke("list_scheduled_tasks")) if (t.conn_id === conn.id) await srv.invoke("delete_scheduled_task", { id: t.id });
    await srv.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await expandDb(page, conn.id, "quor_e2e_sched");
      await menuPick(page, nodeRow(page, `conn::${conn.id}::quor_e2e_sched`), "scheduler");
      const tab = page.getByTestId("task-scheduler");
      await tab.waitFor({ timeout: 10000 });
      await tab.getByTestId("sch-new").click();
      const ed = page.getByTestId("sch-editor");
      await ed.waitFor();
      equal(await ed.getByTestId("sch-interval-hint").textContent(), "(= 1.0h)", "hint of the default interval");
      await ed.getByTestId("sch-name").fill("Nightly notes");
      await ed.getByTestId("sch-action").selectOption("backup");
      await ed.getByTestId("sch-output").fill(out);
      await ed.getByTestId("sch-interval").fill("90");
      equal(await ed.getByTestId("sch-interval-hint").textContent(), "(= 1.5h)", "hint of 90 minutes");
      equal(await ed.getByTestId("sch-db").inputValue(), "quor_e2e_sched", "database of the tab");
      await ed.getByTestId("sch-save").click();
      await ed.waitFor({ state: "detached" });
      const row = tab.getByTestId("sch-task").filter({ hasText: "Nightly notes" });
      await row.waitFor({ timeout: 10000 });
      const text = await row.textContent();
      check(text.includes("Backup") && text.includes("Scheduler MariaDB / quor_e2e_sched") && text.includes("1.5h"), `task row: ${text}`);
      // A backup runs no statement: its card names its file, not the new task's SELECT 1.
      equal(await row.getByTestId("sch-detail").textContent(), out, "what the backup task's card says it does");

      await row.getByTestId("sch-run").click();
      const alert = page.getByTestId("queued-dialog");
      await alert.waitFor({ timeout: 60000 });
      const answer = await alert.textContent();
      check(answer.includes("OK"), `run result: ${answer}`);
      await page.getByTestId("dialog-ok").click();
      await row.getByTestId("sch-status").waitFor({ timeout: 10000 });
      check((await row.getByTestId("sch-status").textContent()).startsWith("OK"), "status line");
      check((await row.getByTestId("sch-status").getAttribute("class")).includes("st-ok"), "status colour");
      // The next run of a 90-minute task just run, apart from its status.
      const note = await row.getByTestId("sch-status").locator("xpath=..").textContent();
      check(/in 1h 30m · OK/.test(note), `next run and status apart: ${note}`);

      const srv2 = await serverOf(browser, harness);
      const stored = (await srv2.invoke("list_scheduled_tasks")).find((t) => t.name === "Nightly notes");
      check(stored && stored.action === "backup" && stored.interval_minutes === 90 && stored.last_status.startsWith("OK"), `stored task: ${JSON.stringify(stored)}`);
      check(existsSync(out), "backup file written");
      const restored = await srv2.invoke("restore_database", { conn, database: "quor_e2e_sched_back", sql: readFileSync(out, "utf8") });
      equal(restored.success, restored.total, "every statement of the restore ran");
      const rows = await srv2.rows(conn, "quor_e2e_sched_back", "SELECT id, body FROM notes ORDER BY id");
      equal(rows, [["1", "it's one"], ["2", "two\nlines"]], "restored rows");

      // Delete asks first, then the list is empty again.
      await row.getByTestId("sch-delete").click();
      await page.getByTestId("dialog-ok").click();
      await row.waitFor({ state: "detached", timeout: 10000 });
      check(!(await srv2.invoke("list_scheduled_tasks")).some((t) => t.id === stored.id), "task deleted");
      for (const d of ["quor_e2e_sched", "quor_e2e_sched_back"]) await srv2.run(conn, my.database, `DROP DATABASE ${d}`);
      await srv2.close();
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("split editor: each pane runs and stops its own query", async () => {
    const conn = { ...my, id: "e2e-split-my", name: "Split MariaDB", database: "quor_e2e_split" };
    const srv = await serverOf(browser, harness);
    await srv.save(conn);
    await srv.run(conn, my.database, "DROP DATABASE IF EXISTS quor_e2e_split");
    await srv.run(conn, my.database, "CREATE DATABASE quor_e2e_split");
    await srv.run(conn, "quor_e2e_split", "CREATE TABLE t (id INT PRIMARY KEY)");
    await srv.close();
    const context = await browser.newContext({ viewport: { width: 1500, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      // The tab bar and its split button show once a tab is open.
      await expandDb(page, conn.id, "quor_e2e_split");
      await nodeRow(page, `conn::${conn.id}::quor_e2e_split::t`).click();
      await page.locator("[data-testid=tab]").first().waitFor();
      await page.waitForTimeout(1500);
      // What the grid tab logs is its own test's business.
      const gridErrors = page.consoleErrors.splice(0);
      await page.locator(".tab-action-btn[title^='Split Editor']").click();
      const split = page.getByTestId("split-editor").last();
      await split.waitFor({ timeout: 10000 });
      const panes = split.getByTestId("split-pane");
      equal(await panes.count(), 2, "panes");
      for (const [i, value] of [
        [0, "11"],
        [1, "22"],
      ]) {
        const pane = panes.nth(i);
        equal(await pane.getByTestId("split-db").inputValue(), "quor_e2e_split", "pane database");
        await pane.locator(".cm-content").click();
        await page.keyboard.insertText("SELECT SLEEP(30)");
        await pane.getByTestId("split-run").click();
        await pane.getByTestId("split-stop").waitFor();
        // The other pane stays idle and usable while this one runs.
        await panes.nth(1 - i).getByTestId("split-run").waitFor();
        await page.waitForTimeout(500);
        const began = Date.now();
        await pane.getByTestId("split-stop").click();
        await pane.getByTestId("split-run").waitFor({ timeout: 10000 });
        check(Date.now() - began < 10000, "the stop ended the run");
        // Interrupted: an error, or MariaDB's SLEEP answering 1.
        const stopped = (await pane.getByTestId("split-error").count()) > 0 || (await pane.getByTestId("split-table").textContent()).includes("1");
        check(stopped, "the stopped run's outcome");
        await pane.getByTestId("split-clear").click();
        equal(await pane.getByTestId("split-summary").count() + (await pane.getByTestId("split-error").count()), 0, "cleared");
        await pane.locator(".cm-content").click();
        await page.keyboard.press("Control+A");
        await page.keyboard.insertText(`SELECT ${value} AS answer`);
        await pane.locator(".cm-content").press("Control+Enter");
        await pane.getByTestId("split-summary").waitFor({ timeout: 10000 });
        check((await pane.getByTestId("split-summary").textContent()).startsWith("1 row · "), "count line");
        equal(await pane.locator("[data-testid=split-table] td").first().textContent(), value, "result cell");
      }
      // Each pane kept its own result.
      equal(await panes.nth(0).locator("[data-testid=split-table] td").first().textContent(), "11", "left result kept");
      // Two code editors on one page log a style-policy notice each (the
      // editors stay styled and work); any other console error fails.
      const other = page.consoleErrors.filter((m) => !m.startsWith("Applying inline style violates"));
      equal(other, [], `console errors (the grid tab before: ${gridErrors.length})`);
    } finally {
      await context.close();
    }
  });
}
