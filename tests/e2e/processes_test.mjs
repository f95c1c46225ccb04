// Browser tests of the process list tab against the real program and the
// MariaDB server of scripts/testenv. The sessions it kills are held by
// mariadb client processes of the test itself. Registered by browser_test.mjs.
import { spawn } from "node:child_process";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

const shot = (page, name) =>
  page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || process.env.QUORSQL_E2E_WORK, `${name}.png`) }).catch(() => undefined);

// A mariadb client session running `sql`; the password travels in the
// environment, never on the command line.
function holdSession(conn, sql) {
  const child = spawn("mariadb", ["-h", conn.host, "-P", String(conn.port), "-u", conn.username, conn.database, "-e", sql], {
    env: { ...process.env, MYSQL_PWD: conn.password },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve({ code, stderr })));
  return { child, exited };
}

export function register({ test, check, equal, browser, address, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb) {
    if (process.env.CI === "true")
      test("process list tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip process list tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...servers.mariadb, id: "e2e-pl-mariadb", name: "Process MariaDB" };

  test("process list: a held session and one waiting on a metadata lock are listed and killed", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run("DROP TABLE IF EXISTS pl_locked");
    await run("CREATE TABLE pl_locked (id INT PRIMARY KEY)");
    await own.close();

    // The holder keeps a metadata lock on pl_locked inside its open
    // transaction; the ALTER then waits for it.
    const holder = holdSession(conn, "START TRANSACTION; SELECT * FROM pl_locked; SELECT SLEEP(300) AS pl_holder");
    await new Promise((r) => setTimeout(r, 700));
    const waiter = holdSession(conn, "ALTER TABLE pl_locked ADD COLUMN pl_extra INT");
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const tree = page.getByTestId("database-tree");
      const dbRow = tree.getByTestId("tree-row").filter({ hasText: conn.database }).first();
      await dbRow.waitFor({ timeout: 10000 });
      await dbRow.click({ button: "right" });
      await page.getByTestId("tree-menu").getByText("Process list", { exact: false }).click();
      const tab = page.getByTestId("process-list-tab");
      await tab.waitFor();

      const rowOf = (text) => tab.getByTestId("pl-row").filter({ hasText: text });
      // A killed session can stay listed a while under load before the server
      // drops it: refresh until it is gone.
      const refreshUntilGone = async (row) => {
        for (let i = 0; i < 60 && (await row.count()) > 0; i++) {
          await page.waitForTimeout(500);
          await tab.getByTestId("pl-refresh").click();
        }
        await row.waitFor({ state: "detached", timeout: 5000 });
      };
      const holderRow = rowOf("pl_holder");
      const waiterRow = rowOf("ALTER TABLE pl_locked");
      // The list is read at opening; a refresh picks up a session that was
      // still connecting.
      for (let i = 0; i < 20 && ((await holderRow.count()) === 0 || (await waiterRow.count()) === 0); i++) {
        await tab.getByTestId("pl-refresh").click();
        await page.waitForTimeout(300);
      }
      await holderRow.waitFor({ timeout: 5000 });
      await waiterRow.waitFor({ timeout: 5000 });
      const state = await waiterRow.getByTestId("pl-state").textContent();
      check(state.startsWith("⚠ ") && /metadata lock/i.test(state), `waiter state: ${state}`);
      check(!(await holderRow.getByTestId("pl-state").textContent()).startsWith("⚠"), "the holder is not blocked");
      check(/^\d+ /.test(await tab.getByTestId("pl-count").textContent()), "count line");

      // The full statement opens under the table and closes on a second click.
      await holderRow.getByTestId("pl-info").click();
      check((await tab.getByTestId("pl-panel").textContent()).includes("SELECT SLEEP(300) AS pl_holder"), "statement panel");
      await holderRow.getByTestId("pl-info").click();
      equal(await tab.getByTestId("pl-panel").count(), 0, "panel closed");

      // Kill blocked: asks first, then only the waiting ALTER goes.
      const blockedBtn = tab.getByTestId("pl-kill-blocked");
      check((await blockedBtn.textContent()).includes("(1)"), `kill blocked label: ${await blockedBtn.textContent()}`);
      await blockedBtn.click();
      const dialog = page.getByTestId("queued-dialog");
      await dialog.waitFor();
      check((await dialog.textContent()).includes("Kill 1 blocked process"), `confirm: ${await dialog.textContent()}`);
      await dialog.getByTestId("dialog-ok").click();
      const waited = await Promise.race([waiter.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
      check(waited && waited.code !== 0, `the waiting client ends with an error: ${JSON.stringify(waited)}`);
      await refreshUntilGone(waiterRow);
      equal(await tab.getByTestId("pl-kill-blocked").count(), 0, "no kill-blocked button without blocked sessions");

      // Kill selected: the holder's row, chosen by a click.
      await holderRow.click();
      const killBtn = tab.getByTestId("pl-kill-selected");
      equal((await killBtn.textContent()).trim(), "Kill 1 process", "kill selected label");
      equal(await killBtn.locator("svg.icon").count(), 1, "kill selected icon");
      await killBtn.click();
      await dialog.waitFor();
      await dialog.getByTestId("dialog-ok").click();
      const held = await Promise.race([holder.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
      check(held && held.code !== 0, `the holding client ends with an error: ${JSON.stringify(held)}`);
      await refreshUntilGone(holderRow);
      equal(await tab.getByTestId("pl-kill-selected").count(), 0, "selection cleared");
      await shot(page, "process-list");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      holder.child.kill();
      waiter.child.kill();
      await context.close();
    }
  });
}
