// Browser tests of the visual query builder against the real program and
// the MariaDB server of scripts/testenv. Registered by browser_test.mjs.
import path from "node:path";
import { clickTool, openWorkspace, serverProfiles } from "./pages.mjs";

const shot = (page, name) =>
  page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || process.env.QUORSQL_E2E_WORK, `${name}.png`) }).catch(() => undefined);

// The centre of an element on the page.
async function centre(locator) {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

export async function openFromDatabaseMenu(page, conn, entry) {
  const tree = page.getByTestId("database-tree");
  const row = (label) => tree.getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText(label, { exact: true }) }).first();
  await row(conn.name).waitFor({ timeout: 10000 });
  const shown = await row(conn.database).waitFor({ timeout: 3000 }).then(() => true, () => false);
  if (!shown) await row(conn.name).click();
  await row(conn.database).waitFor({ timeout: 10000 });
  await row(conn.database).click({ button: "right" });
  const menu = page.getByTestId("tree-menu");
  await menu.waitFor();
  await menu.locator(".menu-entry").filter({ hasText: entry }).first().click();
}

export function register({ test, check, equal, browser, address, harness }) {
  const my = serverProfiles().mariadb;
  if (!my) {
    if (process.env.CI === "true")
      test("query builder tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip query builder tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...my, id: "e2e-vqb-mariadb", name: "Builder MariaDB" };

  test("query builder: a link dragged between two MariaDB tables becomes the join, runs, opens in the editor and is saved", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run("DROP TABLE IF EXISTS vqb_orders");
    await run("DROP TABLE IF EXISTS `vqb users`");
    await run("CREATE TABLE `vqb users` (id INT PRIMARY KEY, name VARCHAR(40))");
    await run("CREATE TABLE vqb_orders (id INT PRIMARY KEY, user_id INT, total DECIMAL(8,2), FOREIGN KEY (user_id) REFERENCES `vqb users` (id))");
    await run("INSERT INTO `vqb users` VALUES (1, 'Ana'), (2, 'Bo'), (3, 'Cy')");
    await run("INSERT INTO vqb_orders VALUES (10, 1, 5.00), (11, 1, 7.50), (12, 2, 1.25)");
    await own.close();

    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await openFromDatabaseMenu(page, conn, "Visual Query Builder");
      const tab = page.getByTestId("vqb-tab").last();
      await tab.waitFor();
      for (const name of ["vqb users", "vqb_orders"]) {
        const item = tab.locator(`[data-testid=vqb-list-row][data-table="${name}"]`);
        await item.waitFor({ timeout: 10000 });
        await item.getByTestId("vqb-add-table").click();
        await tab.locator(`[data-testid=vqb-box][data-table="${name}"]`).waitFor();
        check(await item.getByTestId("vqb-add-table").isDisabled(), `${name} can be added twice`);
      }
      await tab.locator(`[data-testid=vqb-box][data-table="vqb_orders"] [data-column=user_id]`).waitFor();
      // Related tables arrive joined by their foreign key, never as "FROM a, b".
      await tab.getByTestId("vqb-join").waitFor();
      check((await tab.getByTestId("vqb-sql").textContent()).includes("FROM `vqb users` INNER JOIN `vqb_orders` ON `vqb users`.`id` = `vqb_orders`.`user_id`"), await tab.getByTestId("vqb-sql").textContent());
      // The join's ✕ lies under the next box while the two stand this close.
      await tab.getByTestId("vqb-join-delete").dispatchEvent("click");
      await tab.getByTestId("vqb-join").waitFor({ state: "detached" });

      // Drag from the users' id port to the orders' user_id port.
      const from = await centre(tab.locator(`[data-testid=vqb-box][data-table="vqb users"] [data-testid=vqb-column][data-column=id] [data-testid=vqb-port-out]`));
      const to = await centre(tab.locator(`[data-testid=vqb-box][data-table="vqb_orders"] [data-testid=vqb-column][data-column=user_id] [data-testid=vqb-port-in]`));
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 5 });
      await page.mouse.move(to.x, to.y, { steps: 5 });
      await page.mouse.up();
      await tab.getByTestId("vqb-join").waitFor();
      equal(await tab.getByTestId("vqb-counts").textContent(), "2 tables · 1 joins", "counts");

      // A LEFT join through the label's menu, two columns, an order and a condition.
      await tab.getByTestId("vqb-join-label").click();
      await tab.getByTestId("vqb-join-menu").locator(".menu-entry").filter({ hasText: "LEFT JOIN" }).click();
      const selectBox = (name) => tab.locator(`[data-testid=vqb-select-box][data-table="${name}"]`);
      await selectBox("vqb users").locator("input[data-column=name]").check();
      await selectBox("vqb_orders").locator("input[data-column=total]").check();
      await tab.getByTestId("vqb-panel-order").click();
      await tab.getByTestId("vqb-add-order").selectOption({ label: "vqb_orders.id" });
      await tab.getByTestId("vqb-panel-where").click();
      await tab.getByTestId("vqb-add-condition").click();
      await tab.getByTestId("vqb-condition").locator("select").nth(1).selectOption("IS NOT NULL");
      const sql = await tab.getByTestId("vqb-sql").textContent();
      equal(
        sql,
        "SELECT `vqb users`.`name`, `vqb_orders`.`total` FROM `vqb users` LEFT JOIN `vqb_orders` ON `vqb users`.`id` = `vqb_orders`.`user_id` WHERE `vqb users`.`id` IS NOT NULL ORDER BY `vqb_orders`.`id` ASC LIMIT 100",
        "statement",
      );
      await shot(page, "query-builder");

      await tab.getByTestId("vqb-run").click();
      await tab.getByTestId("vqb-result-head").waitFor({ timeout: 20000 });
      check((await tab.getByTestId("vqb-result-head").textContent()).startsWith("4 rows · "), "row count");
      const cells = await tab.getByTestId("vqb-result-table").locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
      // The user without orders comes first: NULL sorts before every id.
      equal(cells, [["Cy", "NULL"], ["Ana", "5.00"], ["Ana", "7.50"], ["Bo", "1.25"]], "rows");

      // Opened in the SQL editor, the same statement runs there.
      await tab.getByTestId("vqb-to-editor").click();
      const editor = page.getByTestId("sql-editor-tab").last();
      await editor.waitFor();
      const editorText = await editor.locator(".cm-content").evaluate((e) => e.innerText);
      check(editorText.includes("LEFT JOIN `vqb_orders` ON `vqb users`.`id` = `vqb_orders`.`user_id`"), `editor text: ${editorText}`);
      const active = page.locator("[data-testid=tab].active");
      check((await active.textContent()).includes("Visual Query"), "the editor tab is active");
      await editor.getByTestId("sql-run").click();
      await editor.getByTestId("sql-running").waitFor({ state: "detached", timeout: 20000 });

      // Back in the builder, saving names the query and keeps it with its statement.
      await page.locator("[data-testid=tab]").filter({ hasText: "Visual Query Builder" }).click();
      await tab.getByTestId("vqb-save").click();
      const dialog = page.getByTestId("queued-dialog");
      await dialog.locator("input").fill("orders per user");
      await dialog.getByTestId("dialog-ok").click();
      await tab.getByTestId("vqb-band").filter({ hasText: "Query saved: orders per user" }).waitFor();
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("quorsql-saved-queries") || "[]"));
      const mine = saved.filter((q) => q.name === "orders per user" && q.connId === conn.id);
      equal(mine.length, 1, "saved queries of that name");
      check(mine[0].sql.includes("LEFT JOIN `vqb_orders`") && mine[0].database === conn.database, `saved: ${JSON.stringify(mine[0])}`);
      await page.locator("[data-testid=tab]").filter({ hasText: "orders per user" }).waitFor();
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("query builder: SQL from the editor is drawn on the canvas; what it cannot show is warned about", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await page.getByTestId("tb-new-query").click();
      const editor = page.getByTestId("sql-editor-tab").last();
      await editor.waitFor();
      await editor.getByTestId("sql-db-select").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached" });
      await editor.getByTestId("sql-db-select").selectOption(conn.database);
      await editor.locator(".cm-content").click();
      await page.keyboard.insertText("SELECT u.name, COUNT(*) AS n FROM `vqb users` u JOIN vqb_orders o ON o.user_id = u.id WHERE o.total > 2 GROUP BY u.name");
      await page.keyboard.press("Escape");
      await clickTool(editor, "Open this SQL in the visual query builder");
      const tab = page.getByTestId("vqb-tab").last();
      await tab.getByTestId("vqb-band").waitFor({ timeout: 10000 });
      equal(await tab.getByTestId("vqb-band").getAttribute("data-kind"), "warn", "band kind");
      check((await tab.getByTestId("vqb-band").textContent()).includes("SELECT: COUNT(*) AS n"), "warning text");
      equal(await tab.getByTestId("vqb-box").count(), 2, "boxes");
      equal(
        await tab.getByTestId("vqb-sql").textContent(),
        "SELECT `vqb users`.`name` FROM `vqb users` INNER JOIN `vqb_orders` ON `vqb users`.`id` = `vqb_orders`.`user_id` WHERE `vqb_orders`.`total` > 2 GROUP BY `vqb users`.`name`",
        "statement written back",
      );
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });
}
