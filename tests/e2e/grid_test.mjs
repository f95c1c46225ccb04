// Browser tests of the table data grid against the real program, on SQLite
// files the tests make. Registered by browser_test.mjs.
import { rmSync, writeFileSync } from "node:fs";
import path from "node:path";

export function register({ test, check, equal, browser, address, work, harness }) {
  const conn = (file, id) => ({ id, name: `Grid ${id}`, db_type: "sqlite", host: file, port: 0, username: "" });

  async function prepare(file, id, statements) {
    rmSync(file, { force: true });
    writeFileSync(file, "");
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    await h.evaluate(async ([c, statements]) => {
      for (const sql of statements) await QuorIpc.invoke("execute_query", { conn: c, database: "main", sql });
      await QuorIpc.invoke("save_connection", { conn: c });
    }, [conn(file, id), statements]);
    return { own, h };
  }

  const rowsOf = (h, c, sql) => h.evaluate(([c, sql]) => QuorIpc.invoke("execute_query", { conn: c, database: "main", sql }), [c, sql]);

  async function openTable(context, id, table) {
    const page = await context.newPage();
    page.consoleErrors = [];
    page.on("console", (m) => m.type() === "error" && !m.text().startsWith("load_ai_connections") && page.consoleErrors.push(m.text()));
    page.on("pageerror", (e) => page.consoleErrors.push(String(e)));
    await page.goto(address);
    await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
    await page.getByTestId("conn-card").filter({ hasText: `Grid ${id}` }).click();
    await page.getByTestId("workspace").waitFor();
    const tree = page.getByTestId("database-tree");
    // Exact labels: a table name may also occur inside the connection's name.
    const row = (label) => tree.getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText(label, { exact: true }) });
    // Expand only what is still closed: the tree may remember open nodes.
    const open = async (label, child) => {
      const shown = await row(child).first().waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!shown) await row(label).first().click();
      await row(child).first().waitFor({ timeout: 10000 });
    };
    await row(`Grid ${id}`).first().waitFor({ timeout: 10000 });
    await open(`Grid ${id}`, "main");
    await open("main", table);
    await row(table).first().click();
    const grid = page.getByTestId("table-data").last();
    try {
      await grid.locator('tr[data-row="0"]').waitFor({ timeout: 10000 });
    } catch (e) {
      // Say what the window showed instead.
      throw new Error(`${e.message}\npage: ${(await page.locator("body").innerText()).slice(0, 600)}\nconsole: ${page.consoleErrors.join(" | ")}`);
    }
    return { page, grid };
  }

  // Waits for the save to end; a save message means it failed.
  async function saved(grid) {
    await grid.getByTestId("grid-sql").or(grid.getByTestId("grid-save-msg")).first().waitFor({ timeout: 10000 });
    const msg = grid.getByTestId("grid-save-msg");
    if (await msg.count()) throw new Error(`save failed: ${await msg.textContent()}`);
  }

  const cell = (grid, row, col) => grid.locator(`tr[data-row="${row}"] td`).nth(col + 1);
  const shownNames = (grid) => grid.locator("tbody tr[data-row]").evaluateAll((trs) => trs.map((tr) => tr.children[2].textContent));

  test("table grid: pages, searches, then an edit, a new row and a deleted row are saved exactly", async () => {
    const file = path.join(work, "grid.db");
    const c = conn(file, "people");
    const { own, h } = await prepare(file, "people", [
      "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT)",
      "INSERT INTO people VALUES (1,'Ann'),(2,'Bob'),(3,'Cid'),(4,'Dan'),(5,'Eli')",
    ]);
    const context = await browser.newContext();
    try {
      const { page, grid } = await openTable(context, "people", "people");
      equal(await shownNames(grid), ["Ann", "Bob", "Cid", "Dan", "Eli"], "first load");

      await grid.getByTestId("grid-page-size").fill("2");
      await grid.getByTestId("grid-page-size").press("Enter");
      await grid.getByTestId("grid-page-3").waitFor();
      await grid.getByTestId("grid-page-2").click();
      await page.waitForFunction(() => document.querySelector('[data-testid=table-data] tr[data-row="0"] td:nth-child(3)')?.textContent === "Cid");
      equal(await shownNames(grid), ["Cid", "Dan"], "page 2");

      await grid.getByTestId("grid-page-size").fill("500");
      await grid.getByTestId("grid-page-size").press("Enter");
      await grid.getByTestId("grid-search").fill("bo");
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=table-data] tbody tr[data-row]").length === 1, null, { timeout: 5000 });
      equal(await shownNames(grid), ["Bob"], "search");
      await grid.getByTestId("grid-search").fill("");
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=table-data] tbody tr[data-row]").length === 5, null, { timeout: 5000 });

      // Edit Ann, add Eve, delete Cid.
      await cell(grid, 0, 1).dblclick();
      await grid.getByTestId("grid-editor").fill("Alicia");
      await grid.getByTestId("grid-editor").press("Enter");
      await grid.getByTestId("grid-new-row").click();
      await grid.getByTestId("grid-editor").fill("Eve");
      await grid.getByTestId("grid-editor").press("Enter");
      await cell(grid, 2, 1).click({ button: "right" });
      await grid.getByTestId("grid-delete-row").click();
      equal(await shownNames(grid), ["Alicia", "Bob", "Dan", "Eli", "Eve"], "pending view");
      await grid.getByTestId("grid-save").click();
      await saved(grid);
      const stored = await rowsOf(h, c, "SELECT id, name FROM people ORDER BY id");
      equal(stored.rows, [["1", "Alicia"], ["2", "Bob"], ["4", "Dan"], ["5", "Eli"], ["6", "Eve"]], "file after save");
      check(await grid.getByTestId("grid-save").isDisabled(), "nothing pending after save");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("table grid: without a primary key an update touches one row or none, and deleting is refused", async () => {
    const file = path.join(work, "grid-nopk.db");
    const c = conn(file, "twins");
    const { own, h } = await prepare(file, "twins", [
      "CREATE TABLE twins (a TEXT, b TEXT)",
      "INSERT INTO twins VALUES ('x','1'),('x','1'),('y','2')",
    ]);
    const context = await browser.newContext();
    try {
      const { grid } = await openTable(context, "twins", "twins");
      const edit = async (row, col, text) => {
        await cell(grid, row, col).dblclick();
        await grid.getByTestId("grid-editor").fill(text);
        await grid.getByTestId("grid-editor").press("Enter");
      };
      // One of two equal rows cannot be told apart: the save says so and writes nothing.
      await edit(0, 1, "9");
      await grid.getByTestId("grid-save").click();
      const twinMsg = await grid.getByTestId("grid-save-msg").textContent();
      check(twinMsg.length > 0, "the refusal is shown");
      check(!(await grid.getByTestId("grid-save").isDisabled()), "the edit stays pending");
      await grid.getByTestId("grid-discard").click();
      await edit(2, 1, "7");
      await grid.getByTestId("grid-save").click();
      await saved(grid);
      const stored = await rowsOf(h, c, "SELECT a, b FROM twins ORDER BY a, b");
      equal(stored.rows, [["x", "1"], ["x", "1"], ["y", "7"]], "only the unique row changed");

      await cell(grid, 2, 0).click({ button: "right" });
      await grid.getByTestId("grid-delete-row").click();
      await grid.getByTestId("grid-save").click();
      const msg = await grid.getByTestId("grid-save-msg").textContent();
      check(msg.includes("no primary key"), `refusal shown: ${msg}`);
      equal((await rowsOf(h, c, "SELECT COUNT(*) FROM twins")).rows, [["3"]], "nothing deleted");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("table grid: whole-column statistics, a binary cell's bytes and a picked date", async () => {
    const file = path.join(work, "grid-cells.db");
    const c = conn(file, "cells");
    const { own, h } = await prepare(file, "cells", [
      "CREATE TABLE cells (id INTEGER PRIMARY KEY, born DATETIME, data BLOB, n INTEGER)",
      "INSERT INTO cells VALUES (1,'2023-01-05 10:11:12',X'616263',10),(2,NULL,NULL,20),(3,'2024-03-01 00:00:00',X'00ff',NULL)",
    ]);
    const context = await browser.newContext();
    try {
      const { grid } = await openTable(context, "cells", "cells");
      await grid.locator("th.grid-head").nth(3).click();
      await grid.getByTestId("grid-stats-toggle").click();
      await grid.getByTestId("grid-whole-column").click();
      const whole = await grid.getByTestId("grid-whole-result").textContent({ timeout: 10000 });
      check(whole.includes("NULL: 1") && whole.includes(": 30"), `whole column: ${whole}`);

      await cell(grid, 0, 2).click();
      await grid.getByTestId("grid-viewer-toggle").click();
      await grid.getByTestId("grid-viewer-binary").click();
      await grid.getByTestId("grid-bin-load").click();
      const hex = await grid.getByTestId("grid-hex").textContent({ timeout: 10000 });
      equal(hex, "00000000  " + "61 62 63".padEnd(47) + "  abc", "hex dump");

      await cell(grid, 0, 1).dblclick();
      await grid.getByTestId("grid-date-btn").click();
      await grid.page().locator('#quor-date-cell-picker [data-day="2023-01-20"]').click();
      equal(await grid.getByTestId("grid-editor").inputValue(), "2023-01-20 10:11:12", "picked date keeps the time");
      await grid.getByTestId("grid-editor").press("Enter");
      await grid.getByTestId("grid-save").click();
      await saved(grid);
      equal((await rowsOf(h, c, "SELECT born FROM cells WHERE id = 1")).rows, [["2023-01-20 10:11:12"]], "stored date");
    } finally {
      await context.close();
      await own.close();
    }
  });
}
