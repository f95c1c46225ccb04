// Browser tests of the data compare tab against the real program and two
// tables on the MariaDB server of scripts/testenv. Registered by
// browser_test.mjs.
import { openWorkspace, serverProfiles } from "./pages.mjs";

export function register({ test, check, equal, browser, address, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb) {
    if (process.env.CI === "true")
      test("data compare tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip data compare tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...servers.mariadb, id: "e2e-dc-mariadb", name: "Rows MariaDB" };

  test("data compare: two tables show their differing rows by key", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    for (const t of ["dc_left", "dc_right"]) {
      await run(`DROP TABLE IF EXISTS ${t}`);
      await run(`CREATE TABLE ${t} (id INT PRIMARY KEY, name VARCHAR(20), qty INT)`);
    }
    await run("INSERT INTO dc_left VALUES (1, 'same', 1), (2, 'old', 2), (3, 'gone', NULL), (5, NULL, 5)");
    await run("INSERT INTO dc_right VALUES (1, 'same', 1), (2, 'new', 2), (4, 'added', 4), (5, '', 5)");
    await own.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const dbRow = page.getByTestId("database-tree").getByTestId("tree-row").filter({ hasText: conn.database }).first();
      await dbRow.waitFor({ timeout: 10000 });
      await dbRow.click();
      await page.getByTestId("tb-compare").click();
      const tab = page.getByTestId("data-compare-tab");
      await tab.waitFor();
      check(await tab.getByTestId("dc-run").isDisabled(), "no run without tables");
      for (const [side, table] of [["left", "dc_left"], ["right", "dc_right"]]) {
        // The lists are there when the tab opens, without a click.
        const sel = tab.getByTestId(`dc-${side}-table`);
        await sel.locator(`option[value="${table}"]`).waitFor({ state: "attached", timeout: 10000 });
        await sel.selectOption(table);
      }
      await tab.getByTestId("dc-run").click();
      await tab.getByTestId("dc-grid").waitFor({ timeout: 20000 });
      const rows = () => tab.getByTestId("dc-row").evaluateAll((rs) => rs.map((r) => [r.children[1].textContent, r.dataset.status]));
      // Key 5: NULL and empty text compare as equal.
      equal(await rows(), [["2", "different"], ["3", "left-only"], ["4", "right-only"]], "differing rows");
      equal(await tab.getByTestId("dc-equal").textContent(), "2 equal rows hidden", "equal count");
      equal(await tab.getByTestId("dc-filter-all").textContent(), "All differences (3)", "all filter");
      equal(await tab.getByTestId("dc-pair").allTextContents(), ["oldnew"], "the differing cell shows both values");
      const heads = await tab.locator("th").allTextContents();
      equal(heads, ["Status", "Key (id)", "name", "qty"], "headings");
      await tab.getByTestId("dc-filter-right-only").click();
      equal(await rows(), [["4", "right-only"]], "right only");

      // The server orders by ID, but the left answer names the column id:
      // the key is matched exactly and refused.
      await tab.getByTestId("dc-key").fill("ID");
      await tab.getByTestId("dc-run").click();
      const err = tab.getByTestId("dc-error");
      await err.waitFor({ timeout: 20000 });
      equal(await err.locator("span").textContent(), 'Column "ID" was not found in the left table.', "missing key");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });
}
