// Browser tests of the structure compare tab against the real program and
// two databases on the MariaDB server of scripts/testenv: the differences
// are listed and the sync script, run in the SQL editor, makes them equal.
// Registered by browser_test.mjs.
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

const shot = (page, name) =>
  page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || process.env.QUORSQL_E2E_WORK, `${name}.png`) }).catch(() => undefined);

const TARGET = "e2e_sc_target";
const SOURCE = "e2e_sc_source";

export function register({ test, check, equal, browser, address, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb) {
    if (process.env.CI === "true")
      test("structure compare tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip structure compare tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...servers.mariadb, id: "e2e-sc-mariadb", name: "Compare MariaDB" };

  test("structure compare: two MariaDB databases differ, the sync script makes them equal", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    for (const db of [TARGET, SOURCE]) {
      await run(`DROP DATABASE IF EXISTS ${db}`);
      await run(`CREATE DATABASE ${db}`);
      await run(`CREATE TABLE ${db}.same_t (id INT PRIMARY KEY, note VARCHAR(10))`);
    }
    await run(`CREATE TABLE ${TARGET}.common (id INT PRIMARY KEY, c INT NOT NULL, gone INT, KEY ix (id, c), KEY gone_ix (gone))`);
    await run(`CREATE TABLE ${TARGET}.old_t (id INT)`);
    await run(`CREATE TABLE ${SOURCE}.common (id INT PRIMARY KEY, c INT NULL, added VARCHAR(20) NOT NULL DEFAULT 'O''Brien', KEY ix (c, id))`);
    await run(`CREATE TABLE ${SOURCE}.new_t (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, name VARCHAR(10), UNIQUE KEY u (name))`);
    await run(`INSERT INTO ${TARGET}.common VALUES (1, 1, 1), (2, 2, 2)`);
    await run(`INSERT INTO ${SOURCE}.common (id, c) VALUES (1, 1)`);

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const dbRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: TARGET }).first();
      await dbRow.waitFor({ timeout: 10000 });
      await dbRow.click({ button: "right" });
      await page.getByTestId("tree-menu").getByText("Structure Compare").click();
      const tab = page.getByTestId("structure-compare-tab");
      await tab.waitFor();
      equal(await tab.getByTestId("sc-left-db").inputValue(), TARGET, "target database");
      await tab.getByTestId("sc-right-db").locator(`option[value="${SOURCE}"]`).waitFor({ state: "attached", timeout: 10000 });
      await tab.getByTestId("sc-right-db").selectOption(SOURCE);

      const statuses = () => tab.getByTestId("sc-row").evaluateAll((rs) => rs.map((r) => [r.dataset.table, r.dataset.status]));
      await tab.getByTestId("sc-compare").click();
      await tab.getByTestId("sc-row").first().waitFor({ timeout: 20000 });
      equal(await statuses(), [["common", "different"], ["old_t", "left-only"], ["new_t", "right-only"], ["same_t", "equal"]], "tables");
      equal(await tab.getByTestId("sc-filter-all").textContent(), "All (4)", "filter all");
      // Row counts arrive after the list; 2 against 1 rows in common. MariaDB
      // only estimates them: marked "~", and never coloured as a difference.
      const common = tab.locator('[data-testid=sc-row][data-table="common"]');
      await page.waitForFunction(() => document.querySelector('[data-testid=sc-row][data-table="common"] .sc-count')?.textContent === "~2", null, { timeout: 10000 });
      equal(await common.getByTestId("sc-count-right").textContent(), "~1", "the source's estimate");
      equal(await common.getByTestId("sc-count-right").evaluate((e) => e.style.color), "", "no difference coloured from estimates");
      equal((await tab.getByTestId("sc-head").innerText()).split(/\s*\n\s*/).filter(Boolean), ["Table", "Rows (target)", "Rows (source)"], "column headers");
      await common.locator(".sc-grid-row").click();
      const details = await common.getByTestId("sc-details").textContent();
      check(details.includes("int(11) NOT NULL → int(11)") && details.includes("added") && details.includes("id, c → c, id"), `details: ${details}`);

      await tab.getByTestId("sc-show-sql").click();
      const script = await tab.getByTestId("sc-sql").textContent();
      for (const line of [
        `USE \`${TARGET}\`;`,
        "ALTER TABLE `common`",
        "  MODIFY COLUMN `c` int(11) DEFAULT NULL",
        "DROP TABLE IF EXISTS `old_t`;",
        "CREATE TABLE IF NOT EXISTS `new_t` (",
        "DROP INDEX `ix` ON `common`;",
        "CREATE INDEX `ix` ON `common` (`c`, `id`);",
      ])
        check(script.includes(line), `script holds ${line}:\n${script}`);
      await shot(page, "structure-compare");

      // The script opens in a query tab on the target, and running it there
      // leaves nothing to compare.
      await tab.getByTestId("sc-open-sql").click();
      const editor = page.getByTestId("sql-editor-tab").last();
      await editor.waitFor();
      check((await editor.locator(".cm-content").textContent()).includes("DROP TABLE IF EXISTS `old_t`;"), "script in the editor");
      await editor.getByTestId("sql-run").click();
      await editor.getByTestId("sql-running").waitFor({ state: "detached", timeout: 60000 });
      await page.getByTestId("tab").filter({ hasText: "Schema Compare" }).click();
      // The tab comes back with the pair it compared and what it found then.
      equal([await tab.getByTestId("sc-left-db").inputValue(), await tab.getByTestId("sc-right-db").inputValue()], [TARGET, SOURCE], "the pair after the script ran");
      equal((await statuses()).map(([name]) => name), ["common", "old_t", "new_t", "same_t"], "the earlier comparison is still shown");
      const rowsEqual = () => [...document.querySelectorAll("[data-testid=sc-row]")].length === 3 && [...document.querySelectorAll("[data-testid=sc-row]")].every((r) => r.dataset.status === "equal");
      let equalNow = false;
      for (let attempt = 0; attempt < 4 && !equalNow; attempt++) {
        await tab.getByTestId("sc-compare").click();
        equalNow = await page.waitForFunction(rowsEqual, null, { timeout: 10000 }).then(() => true, () => false);
      }
      const found = await page.evaluate(() => [...document.querySelectorAll("[data-testid=sc-row]")].map((r) => `${r.dataset.table}:${r.dataset.status}`).join(", "));
      check(equalNow, `every table equal after the sync script; the compare found ${found}`);
      equal(await tab.getByTestId("sc-open-sql").count(), 0, "no script without differences");
      await tab.getByTestId("sc-filter-equal").click();
      equal(await tab.getByTestId("sc-row").count(), 3, "= lists every table");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await own.close();
      await context.close();
    }
  });
}
