// Browser tests of the data search tab against the real program and the
// MariaDB server of scripts/testenv. Registered by browser_test.mjs.
import { spawn } from "node:child_process";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

const shot = (page, name) =>
  page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || process.env.QUORSQL_E2E_WORK, `${name}.png`) }).catch(() => undefined);

const DB = "e2e_search";

export function register({ test, check, equal, browser, address, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb) {
    if (process.env.CI === "true")
      test("data search tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip data search tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...servers.mariadb, id: "e2e-ds-mariadb", name: "Search MariaDB" };

  // Six tables: s01 holds more matches than the limit, s03 none.
  async function fixture() {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run(`DROP DATABASE IF EXISTS ${DB}`);
    await run(`CREATE DATABASE ${DB}`);
    for (const t of ["s01", "s02", "s03", "s04", "s05", "s06"]) await run(`CREATE TABLE ${DB}.${t} (id INT PRIMARY KEY, note VARCHAR(40), n INT)`);
    await run(`INSERT INTO ${DB}.s01 VALUES ${Array.from({ length: 12 }, (_, i) => `(${i + 1}, 'hay needle ${i + 1}', ${i + 1})`).join(", ")}`);
    await run(`INSERT INTO ${DB}.s02 VALUES (1, 'the NEEDLE here', 1), (2, 'nothing', NULL)`);
    await run(`INSERT INTO ${DB}.s03 VALUES (1, 'plain hay', 1)`);
    for (const t of ["s04", "s05", "s06"]) await run(`INSERT INTO ${DB}.${t} VALUES (1, 'a needle in ${t}', NULL)`);
    return { own, h };
  }

  async function openSearch(context) {
    const page = await openWorkspace(context, address, conn.name);
    const dbRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: DB }).first();
    await dbRow.waitFor({ timeout: 10000 });
    await dbRow.click();
    await page.getByTestId("tb-search").click();
    const tab = page.getByTestId("data-search-tab").last();
    await tab.waitFor();
    await tab.getByTestId("ds-table-box").nth(5).waitFor({ timeout: 10000 });
    return { page, tab };
  }

  const blockNames = (tab) => tab.getByTestId("ds-block").evaluateAll((bs) => bs.map((b) => b.dataset.table));

  test("data search: results of a database arrive per table, opened where rows matched", async () => {
    const { own } = await fixture();
    await own.close();
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const { page, tab } = await openSearch(context);
      check((await tab.textContent()).includes("Tables (6/6)"), "every table chosen");
      check(await tab.getByTestId("ds-run").isDisabled(), "no search without a term");
      await tab.getByTestId("ds-term").fill("   ");
      check(await tab.getByTestId("ds-run").isDisabled(), "no search for blanks");
      await tab.getByTestId("ds-limit").selectOption("10");
      await tab.getByTestId("ds-term").fill("  needle ");
      await tab.getByTestId("ds-term").press("Enter");
      await tab.getByTestId("ds-summary").waitFor({ timeout: 20000 });
      equal(await blockNames(tab), ["s01", "s02", "s04", "s05", "s06"], "blocks");
      equal(
        await tab.getByTestId("ds-block-count").allTextContents(),
        ["10+ rows", "1 row", "1 row", "1 row", "1 row"],
        "counts",
      );
      const summary = await tab.getByTestId("ds-summary").textContent();
      check(summary.includes("14") && summary.includes("5") && summary.includes('"needle"'), `summary: ${summary}`);
      // Streamed blocks with matches are open: s02's table shows its row.
      const s02 = tab.locator('[data-testid=ds-block][data-table="s02"]');
      check((await s02.getByTestId("ds-grid").textContent()).includes("the NEEDLE here"), "s02 rows");
      await s02.getByTestId("ds-block-head").click();
      equal(await s02.getByTestId("ds-grid").count(), 0, "closed on a click");

      // A table left out is not searched; nothing found says so.
      await tab.getByTestId("ds-toggle-all").click();
      check((await tab.textContent()).includes("Tables (0/6)"), "none chosen");
      check(await tab.getByTestId("ds-run").isDisabled(), "no search without tables");
      await tab.getByTestId("ds-table-box").nth(2).check();
      await tab.getByTestId("ds-run").click();
      await tab.getByTestId("ds-no-results").waitFor({ timeout: 20000 });
      check((await tab.getByTestId("ds-no-results").textContent()).includes('"needle"'), "no results line");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("data search: Cancel stops before the next table and lists the tables searched", async () => {
    const { own, h } = await fixture();
    // A write lock on s05 holds the search there until the holder is killed.
    const holder = spawn("mariadb", ["-h", conn.host, "-P", String(conn.port), "-u", conn.username, DB, "-e", "LOCK TABLES s05 WRITE; SELECT SLEEP(300) AS ds_holder"], {
      env: { ...process.env, MYSQL_PWD: conn.password },
      stdio: "ignore",
    });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const { page, tab } = await openSearch(context);
      const holderId = async () => {
        for (let i = 0; i < 50; i++) {
          const list = await h.evaluate((conn) => QuorIpc.invoke("get_process_list", { conn }), conn);
          const p = list.find((x) => (x.info ?? "").includes("ds_holder"));
          if (p) return p.id;
          await page.waitForTimeout(100);
        }
        throw new Error("the holding session is not listed");
      };
      const id = await holderId();
      await tab.getByTestId("ds-term").fill("needle");
      await tab.getByTestId("ds-run").click();
      const running = tab.getByTestId("ds-running");
      await running.filter({ hasText: "4/6 — s05" }).waitFor({ timeout: 20000 });
      equal(await blockNames(tab), ["s01", "s02", "s04"], "streamed before the lock");
      check(await tab.getByTestId("ds-run").count() === 0, "Search gives way to Cancel");
      await shot(page, "data-search-running");
      await tab.getByTestId("ds-cancel").click();
      await h.evaluate(([conn, id]) => QuorIpc.invoke("kill_process", { conn, processId: id }), [conn, id]);
      await tab.getByTestId("ds-summary").waitFor({ timeout: 20000 });
      equal(await blockNames(tab), ["s01", "s02", "s04", "s05"], "blocks after the stop");
      equal(await tab.getByTestId("ds-running").count(), 0, "no longer running");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      holder.kill();
      await own.close();
      await context.close();
    }
  });
}
