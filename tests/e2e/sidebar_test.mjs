// Browser tests of the connection manager, its editor and the sidebar tree,
// against the real program. Registered by browser_test.mjs.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { openWorkspace, startScreen } from "./pages.mjs";
import { expandDb, menuPick, nodeRow } from "./treemenu_test.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const dbFile = path.join(work, "sidebar.db");

  test("an SQLite profile is built in the editor, tested, saved, found after a reload, and its tables expand in the tree", async () => {
    writeFileSync(dbFile, "");
    // Give the file two tables through the program itself.
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    await h.evaluate(async (file) => {
      const conn = { id: "tmp", name: "tmp", db_type: "sqlite", host: file, port: 0, username: "" };
      await QuorIpc.invoke("execute_query", { conn, database: "main", sql: "CREATE TABLE orders(id INTEGER PRIMARY KEY)" });
      await QuorIpc.invoke("execute_query", { conn, database: "main", sql: "CREATE TABLE \"odd <b>name</b>\"(x)" });
    }, dbFile);
    await own.close();

    const context = await browser.newContext();
    const page = await startScreen(context, address);
    await page.getByTestId("new-connection").click();
    const editor = page.getByTestId("connection-editor");
    await editor.locator("[data-engine=sqlite]").click();
    equal(await editor.locator("[data-tab]").count(), 0, "no tabs for SQLite");
    check(await editor.getByTestId("editor-save").isDisabled(), "save disabled without a name");
    await editor.getByTestId("conn-name").fill("   ");
    check(await editor.getByTestId("editor-save").isDisabled(), "save disabled for a blank name");
    await editor.getByTestId("conn-name").fill("Sidebar file");
    await editor.getByTestId("conn-sqlite-path").fill(dbFile);
    await editor.getByTestId("editor-test").click();
    const result = editor.getByTestId("editor-test-result");
    await page.waitForFunction(() => /Connected successfully/.test(document.querySelector("[data-testid=editor-test-result]")?.textContent ?? ""), null, { timeout: 10000 });
    check(!(await result.getAttribute("class")).includes("error-msg"), "success line");
    await editor.getByTestId("editor-save").click();
    await editor.waitFor({ state: "detached" });

    await page.reload();
    await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
    const card = page.getByTestId("conn-card").filter({ hasText: "Sidebar file" });
    await card.waitFor({ timeout: 10000 });
    check((await card.textContent()).includes(dbFile), "card shows the file path");

    await card.click();
    await page.getByTestId("workspace").waitFor();
    const tree = page.getByTestId("database-tree");
    const row = (label) => tree.getByTestId("tree-row").filter({ hasText: label });
    await row("main").first().waitFor({ timeout: 10000 });
    await row("main").first().click();
    await row("orders").waitFor({ timeout: 10000 });
    // A hostile table name is drawn as text.
    await row("odd <b>name</b>").waitFor();
    equal(await tree.locator("b").count(), 0, "no markup from table names");
    await row(/tables \(2\)/i).waitFor();

    // The filter keeps only the matching table under its open ancestors.
    await tree.getByTestId("tree-search").fill("ORD");
    const labels = await tree.locator(".tree-label").allTextContents();
    check(labels.includes("orders") && !labels.includes("odd <b>name</b>"), `filtered rows: ${labels.join(", ")}`);
    await tree.getByTestId("tree-search").fill("");

    // The table's menu opens on a right click and closes on a press outside it.
    await row("orders").click({ button: "right" });
    const menu = page.getByTestId("tree-menu");
    await menu.waitFor();
    check((await menu.textContent()).includes("Drop"), "table menu");
    await page.mouse.click(5, 5);
    await menu.waitFor({ state: "detached" });

    // Opening the table opens its grid tab.
    await row("orders").click();
    await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=tab]")].some((t) => t.textContent.includes("orders")), null, { timeout: 10000 });
    equal(page.consoleErrors, [], "console errors");
    await context.close();
  });

  test("a queries folder the opener cannot show is answered with its failure and its path to copy", async () => {
    const file = path.join(work, "no-opener.db");
    const queries = path.join(work, "no-desktop", "queries");
    mkdirSync(path.join(queries, "main"), { recursive: true });
    writeFileSync(path.join(queries, "main", "Report.sql"), "SELECT 1");
    writeFileSync(file, "");
    const conn = { id: "e2e-no-opener", name: "No opener", db_type: "sqlite", host: file, port: 0, username: "", queries_path: queries };
    const own = await browser.newContext({ bypassCSP: true });
    await (await harness(own)).evaluate((c) => QuorIpc.invoke("save_connection", { conn: c }), conn);
    await own.close();
    const context = await browser.newContext();
    try {
      const page = await openWorkspace(context, address, conn.name);
      await expandDb(page, conn.id, "main");
      const group = nodeRow(page, `conn::${conn.id}::main::queries`);
      await group.waitFor({ timeout: 10000 });
      await menuPick(page, group, "openQueriesFolder");
      const dlg = page.getByTestId("queued-dialog");
      await dlg.waitFor({ timeout: 10000 });
      const text = await dlg.textContent();
      const folder = path.join(queries, "main");
      check(text.includes(`The folder could not be opened: ${folder} (`), `the opener's failure: ${text}`);
      equal(await dlg.locator("input").inputValue(), folder, "the path to copy");
      await page.keyboard.press("Escape");
      await dlg.waitFor({ state: "detached" });
    } finally {
      await context.close();
    }
  });

  test("after a language switch the tree's group labels and its banner read in the new language", async () => {
    const file = path.join(work, "sidebar-lang.db");
    writeFileSync(file, "");
    const conn = { id: "e2e-sidebar-lang", name: "Language file", db_type: "sqlite", host: file, port: 0, username: "" };
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    await h.evaluate(async (conn) => {
      await QuorIpc.invoke("save_connection", { conn });
      await QuorIpc.invoke("execute_query", { conn, database: "main", sql: "CREATE TABLE a(x)" });
      await QuorIpc.invoke("execute_query", { conn, database: "main", sql: "CREATE TABLE b(x)" });
    }, conn);
    await own.close();

    const context = await browser.newContext();
    const page = await startScreen(context, address);
    await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
    await page.getByTestId("workspace").waitFor();
    const tree = page.getByTestId("database-tree");
    const row = (label) => tree.getByTestId("tree-row").filter({ hasText: label });
    await row("main").first().waitFor({ timeout: 10000 });
    await row("main").first().click();
    await row("Tables (2)").waitFor({ timeout: 10000 });
    await row("Tables (2)").click({ button: "right" });
    await page.getByTestId("tree-menu").locator("[data-action=copyAllTables]").dispatchEvent("mousedown");
    const banner = tree.locator(".tree-banner.ok .tree-banner-text");
    await banner.waitFor();
    equal(await banner.textContent(), "2 tables copied", "banner in English");

    await page.getByTestId("tb-settings").click();
    await page.locator("[data-lang=de]").click();
    await page.getByTestId("settings-save").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=menu-bar]").textContent.startsWith("Datei"));
    const groups = await tree.locator(".tree-tables-group .tree-label, .tree-views-group .tree-label, .tree-queries-group .tree-label").allTextContents();
    equal({ groups, banner: await banner.textContent() }, { groups: ["Tabellen (2)", "Views (0)", "Abfragen (0)"], banner: "2 Tabellen kopiert" }, "group labels and banner");
    equal(page.consoleErrors, [], "console errors");
    await context.close();
  });

  test("a connection URL fills the editor and a bad one is refused with an alert", async () => {
    const context = await browser.newContext();
    const page = await startScreen(context, address);
    await page.getByTestId("new-connection").click();
    const editor = page.getByTestId("connection-editor");
    await editor.locator(".modal-head .btn").first().click();
    await editor.getByTestId("conn-string").fill("postgresql://a%40b:p%3Aw@db.example:5433/shop?sslmode=require");
    await editor.getByTestId("conn-string").press("Enter");
    await editor.getByTestId("conn-string").waitFor({ state: "detached" });
    equal(
      [
        await editor.getByTestId("conn-host").inputValue(),
        await editor.getByTestId("conn-port").inputValue(),
        await editor.getByTestId("conn-user").inputValue(),
        await editor.getByTestId("conn-password").inputValue(),
        await editor.getByTestId("conn-database").inputValue(),
      ],
      ["db.example", "5433", "a@b", "p:w", "shop"],
      "fields",
    );
    await editor.locator(".modal-head .btn").first().click();
    await editor.getByTestId("conn-string").fill("http://x");
    await editor.getByTestId("conn-string").press("Enter");
    try {
      await page.getByTestId("queued-dialog").waitFor({ timeout: 5000 });
    } catch (e) {
      await page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || work, "sidebar-alert.png") }).catch(() => undefined);
      throw e;
    }
    check(await editor.getByTestId("conn-string").isVisible(), "panel stays open");
    equal(await editor.getByTestId("conn-host").inputValue(), "db.example", "host unchanged");
    await context.close();
  });
}
