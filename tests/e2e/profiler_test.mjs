// Browser tests of the query profiler tab against the real program and
// the MariaDB and PostgreSQL servers of scripts/testenv. Registered by
// browser_test.mjs.
import path from "node:path";
import { clickTool, openWorkspace, serverProfiles } from "./pages.mjs";

const shot = (page, name) =>
  page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || process.env.QUORSQL_E2E_WORK, `${name}.png`) }).catch(() => undefined);

export function register({ test, check, equal, browser, address, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("profiler tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST / QUORSQL_TEST_PG_HOST are not set");
      });
    else console.log("skip profiler tests: source the env file of scripts/testenv to run them");
    return;
  }
  const cases = [
    { conn: { ...servers.mariadb, id: "e2e-qp-mariadb", name: "Profiler MariaDB" }, analyze: false, badge: "Estimated", create: "CREATE TABLE qp_items (id INT PRIMARY KEY, grp INT, note VARCHAR(20))" },
    { conn: { ...servers.postgres, id: "e2e-qp-postgres", name: "Profiler PostgreSQL" }, analyze: true, badge: "Measured", create: "CREATE TABLE qp_items (id INT PRIMARY KEY, grp INT, note VARCHAR(20))" },
  ];
  for (const { conn, analyze, badge, create } of cases) {
    test(`profiler: a ${conn.db_type} plan${analyze ? " under EXPLAIN ANALYZE" : ""} is shown as graph, tree and raw text`, async () => {
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
      await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
      await run("DROP TABLE IF EXISTS qp_items");
      await run(create);
      await run("INSERT INTO qp_items (id, grp, note) VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c')");
      await own.close();

      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      try {
        const page = await openWorkspace(context, address, conn.name);
        await page.getByTestId("tb-new-query").click();
        const editor = page.getByTestId("sql-editor-tab").last();
        await editor.waitFor();
        await editor.getByTestId("sql-db-select").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached" });
        await editor.getByTestId("sql-db-select").selectOption(conn.database);
        await editor.locator(".cm-content").click();
        await page.keyboard.insertText("SELECT a.note, b.grp FROM qp_items a JOIN qp_items b ON b.id = a.grp WHERE a.note <> 'x';\nSELECT 2;");
        await page.keyboard.press("Escape");
        await clickTool(editor, "Open the execution plan of the first statement");

        const qp = page.getByTestId("profiler-tab").last();
        await qp.waitFor();
        await qp.getByTestId("qp-empty").waitFor();
        equal(await qp.getByTestId("qp-sql").inputValue(), "SELECT a.note, b.grp FROM qp_items a JOIN qp_items b ON b.id = a.grp WHERE a.note <> 'x'", "first statement");
        if (analyze) await qp.getByTestId("qp-analyze").check();
        await qp.getByTestId("qp-run").click();
        await qp.getByTestId("qp-graph").waitFor({ timeout: 30000 });
        equal(await qp.getByTestId("qp-badge").textContent(), badge, "badge");
        const nodes = qp.getByTestId("qp-node");
        const count = await nodes.count();
        check(count >= 2, `graph nodes: ${count}`);
        const labels = await nodes.evaluateAll((gs) => gs.map((g) => g.querySelector("text").textContent));
        check(labels.every((l) => l.length > 0), `labels: ${labels}`);
        await shot(page, `profiler-${conn.db_type}-graph`);
        // MariaDB names a table by its alias, PostgreSQL by its name.
        const tables = await nodes.evaluateAll((gs) => gs.map((g) => g.querySelectorAll("text")[1]?.getAttribute("fill") === "var(--accent)" ? g.querySelectorAll("text")[1].textContent : null));
        check(tables.some((t) => ["qp_items", "a", "b"].includes(t)), `tables of the nodes: ${tables}`);

        // The details of a clicked node.
        await nodes.last().click();
        await qp.getByTestId("qp-details").waitFor();
        check((await qp.getByTestId("qp-details").textContent()).includes(labels[labels.length - 1].replace(/…$/, "")), "details of the node");

        // The same nodes as a tree; a caret closes a subtree.
        equal(await qp.getByTestId("qp-view-tree").locator("svg.icon").count(), 1, "tree view tab icon");
        await qp.getByTestId("qp-view-tree").click();
        equal(await qp.getByTestId("qp-tree-row").count(), count, "tree rows");
        await qp.getByTestId("qp-tree-row").first().click();
        equal(await qp.getByTestId("qp-tree-row").count(), 1, "rows after closing the root");
        await qp.getByTestId("qp-tree-row").first().click();
        equal(await qp.getByTestId("qp-tree-row").count(), count, "rows after opening it again");

        // Raw: the server's JSON plan, indented.
        await qp.getByTestId("qp-view-raw").click();
        const raw = await qp.getByTestId("qp-raw").textContent();
        check(raw.includes('\n  ') && JSON.parse(raw), "raw plan is indented JSON");
        check(/qp_items|"table_name": "a"/.test(raw), "raw plan names the table");
        if (analyze) check(/Actual (Total Time|Rows)/.test(raw), "measured figures in the raw plan");
        // The table view belongs to row answers (SQL Server) only.
        equal(await qp.getByTestId("qp-view-table").count(), 0, "table view of a tree plan");

        // A server error is shown as text and the plan goes.
        await qp.getByTestId("qp-sql").fill("SELECT nope FROM qp_missing");
        await qp.getByTestId("qp-run").click();
        await qp.getByTestId("qp-error").waitFor({ timeout: 20000 });
        check((await qp.getByTestId("qp-error").textContent()).includes("qp_missing"), "error text");
        equal(await qp.getByTestId("qp-info").count(), 0, "no plan after a failure");
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
      }
    });
  }
}
