// Browser tests of the table data grid against the real program: SQLite
// files the tests make, and the MariaDB and PostgreSQL servers of
// scripts/testenv. Registered by browser_test.mjs.
import { randomBytes } from "node:crypto";
import { rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { runAndWait, setText } from "./editor_test.mjs";
import { openWorkspace } from "./pages.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const env = process.env;
  const sqliteConn = (file, id) => ({ id, name: `Grid ${id}`, db_type: "sqlite", host: file, port: 0, username: "", database: "main" });

  // One profile per engine; each test gives it its own id and name.
  const engines = [
    { engine: "sqlite", make: (id) => sqliteConn(path.join(work, `${id}.db`), id), fresh: true },
    env.QUORSQL_TEST_MYSQL_HOST && {
      engine: "mariadb",
      make: (id) => ({
        id, name: `Grid ${id}`, db_type: "mariadb", host: env.QUORSQL_TEST_MYSQL_HOST, port: Number(env.QUORSQL_TEST_MYSQL_PORT),
        username: env.QUORSQL_TEST_MYSQL_USER, password: env.QUORSQL_TEST_MYSQL_PASSWORD, database: env.QUORSQL_TEST_MYSQL_DATABASE,
      }),
    },
    env.QUORSQL_TEST_PG_HOST && {
      engine: "postgres",
      make: (id) => ({
        id, name: `Grid ${id}`, db_type: "postgres", host: env.QUORSQL_TEST_PG_HOST, port: Number(env.QUORSQL_TEST_PG_PORT),
        username: env.QUORSQL_TEST_PG_USER, password: env.QUORSQL_TEST_PG_PASSWORD, database: env.QUORSQL_TEST_PG_DATABASE,
      }),
    },
  ].filter(Boolean);
  if (engines.length < 3 && env.CI === "true") {
    test("table grid tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
      throw new Error("QUORSQL_TEST_MYSQL_HOST and QUORSQL_TEST_PG_HOST are needed");
    });
  }

  const sql = (h, c, text) => h.evaluate(([c, text]) => QuorIpc.invoke("execute_query", { conn: c, database: c.database, sql: text }), [c, text]);
  const rowsOf = async (h, c, text) => (await sql(h, c, text)).rows;

  // Saves the profile and runs the set-up statements through a page that
  // carries the channel module.
  async function prepare(c, statements, fresh) {
    if (fresh) {
      rmSync(c.host, { force: true });
      writeFileSync(c.host, "");
    }
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    for (const s of statements) await sql(h, c, s);
    await h.evaluate((c) => QuorIpc.invoke("save_connection", { conn: c }), c);
    return { own, h };
  }

  async function openTable(context, c, table, { group, waitRows = true } = {}) {
    const page = await openWorkspace(context, address, c.name);
    const tree = page.getByTestId("database-tree");
    // Exact labels: a table name may also occur inside the connection's name.
    const row = (label) => tree.getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText(label, { exact: true }) });
    // Expand only what is still closed: the tree may remember open nodes.
    const open = async (label, child) => {
      const shown = await row(child).first().waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!shown) await row(label).first().click();
      await row(child).first().waitFor({ timeout: 10000 });
    };
    await row(c.name).first().waitFor({ timeout: 10000 });
    await open(c.name, c.database);
    if (group) {
      // A group closed by default (views) opens by its own row.
      const groupRow = tree.getByTestId("tree-row").filter({ hasText: group }).first();
      const listed = await groupRow.waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!listed) await row(c.database).first().click();
      await groupRow.waitFor({ timeout: 10000 });
      const shown = await row(table).first().waitFor({ timeout: 2000 }).then(() => true, () => false);
      if (!shown) await groupRow.click();
    }
    await open(c.database, table);
    await row(table).first().click();
    const grid = page.getByTestId("table-data").last();
    if (!waitRows) return { page, grid };
    try {
      await grid.locator('tr[data-row="0"]').waitFor({ timeout: 10000 });
    } catch (e) {
      // Say what the window showed instead.
      throw new Error(`${e.message}\npage: ${(await page.locator("body").innerText()).slice(0, 600)}\nconsole: ${page.consoleErrors.join(" | ")}`);
    }
    return { page, grid };
  }

  // Waits for the save to end: nothing pending, or a message.
  async function saveOutcome(grid) {
    await grid.getByTestId("grid-save").click();
    await grid.page().waitForFunction(() => {
      const g = [...document.querySelectorAll("[data-testid=table-data]")].pop();
      const btn = g?.querySelector("[data-testid=grid-save]");
      return !!g?.querySelector("[data-testid=grid-save-msg]") || (btn?.disabled && btn.getAttribute("aria-busy") !== "true");
    }, null, { timeout: 15000 });
    const msg = grid.getByTestId("grid-save-msg");
    return (await msg.count()) ? await msg.textContent() : null;
  }
  async function saved(grid) {
    const msg = await saveOutcome(grid);
    if (msg !== null) throw new Error(`save failed: ${msg}`);
  }

  const cell = (grid, row, col) => grid.locator(`tr[data-row="${row}"] td[data-col="${col}"]`);
  const column = (grid, col) => grid.locator(`tbody tr[data-row] td[data-col="${col}"]`).evaluateAll((tds) => tds.map((td) => td.textContent));
  // Waits until a column shows exactly these texts, in order.
  async function shows(grid, col, expected, what) {
    try {
      await grid.page().waitForFunction(
        ([col, expected]) => {
          const g = [...document.querySelectorAll("[data-testid=table-data]")].pop();
          const got = [...g.querySelectorAll(`tbody tr[data-row] td[data-col="${col}"]`)].map((td) => td.textContent);
          return JSON.stringify(got) === JSON.stringify(expected);
        },
        [col, expected],
        { timeout: 8000 },
      );
    } catch {
      equal(await column(grid, col), expected, what);
    }
  }
  async function edit(grid, row, col, text) {
    await cell(grid, row, col).dblclick();
    await grid.getByTestId("grid-editor").fill(text);
    await grid.getByTestId("grid-editor").press("Enter");
  }
  // The document's paste event, as the clipboard would send it.
  const paste = (page, text) =>
    page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      document.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
  const unique = (engine) => `grid_${engine}_${randomBytes(4).toString("hex")}`;
  const q = (engine, name) => (engine === "sqlite" || engine === "postgres" ? `"${name}"` : `\`${name}\``);

  for (const e of engines) {
    test(`table grid on ${e.engine}: page, filter, sort, edit, add, delete two, paste, fill, save; a failing save keeps its edits`, async () => {
      const table = unique(e.engine);
      const t = q(e.engine, table);
      const c = e.make(`${table}_c`);
      const people = ["Ann", "Bob", "Cid", "Dan", "Eli", "Fay", "Gus"];
      const { own, h } = await prepare(c, [
        `CREATE TABLE ${t} (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL UNIQUE, qty INT)`,
        `INSERT INTO ${t} (id, name, qty) VALUES ${people.map((n, i) => `(${i + 1}, '${n}', ${(i + 1) * 10})`).join(", ")}`,
      ], e.fresh);
      const context = await browser.newContext();
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
      try {
        const { page, grid } = await openTable(context, c, table);
        const stored = () => rowsOf(h, c, `SELECT id, name, qty FROM ${t} ORDER BY id`);

        // Sorted by id from the column menu, so the order is known on every engine.
        await grid.locator('th[data-col="0"]').click({ button: "right" });
        await grid.getByTestId("grid-col-sort-desc").click();
        await shows(grid, 1, [...people].reverse(), "sorted down");
        await grid.locator('th[data-col="0"]').click({ button: "right" });
        await grid.getByTestId("grid-col-sort-asc").click();
        await shows(grid, 1, people, "sorted up");

        // Pages of three: the page input and the page buttons.
        await grid.getByTestId("grid-page-size").fill("3");
        await grid.getByTestId("grid-page-size").press("Enter");
        await grid.getByTestId("grid-page-input").fill("9");
        await grid.getByTestId("grid-page-input").press("Enter");
        await shows(grid, 1, ["Gus"], "page input clamps to the last page");
        equal(await grid.getByTestId("grid-page-input").inputValue(), "3", "page shown");
        // The page field takes digits only and steps with the arrow keys within the pages.
        await grid.getByTestId("grid-page-input").press("ArrowUp");
        equal(await grid.getByTestId("grid-page-input").inputValue(), "3", "ArrowUp stops at the last page");
        await grid.getByTestId("grid-page-input").press("ArrowDown");
        await grid.getByTestId("grid-page-input").press("x");
        equal(await grid.getByTestId("grid-page-input").inputValue(), "2", "ArrowDown steps back; a letter is not taken");
        await grid.getByTestId("grid-page-input").press("Enter");
        await shows(grid, 1, ["Dan", "Eli", "Fay"], "page 2 from the stepped field");
        // A number field would have WebKit load its locale data to write the value.
        equal(await grid.locator('.grid-paging input[type="number"]').count(), 0, "paging fields are text fields");
        await grid.getByTestId("grid-page-2").click();
        await shows(grid, 1, ["Dan", "Eli", "Fay"], "page 2");
        check((await grid.getByTestId("grid-total").textContent()).includes("4–6"), "paging bar counts 4–6");
        await grid.getByTestId("grid-page-size").fill("500");
        await grid.getByTestId("grid-page-size").press("Enter");
        await shows(grid, 1, people, "one page again");

        // Filter bar: IN LIST; then a column filter; then the search box.
        await grid.getByTestId("grid-filter-toggle").click();
        await grid.getByTestId("grid-rule-add").click();
        await grid.getByTestId("grid-rule-column").selectOption("name");
        await grid.getByTestId("grid-rule-condition").selectOption("IN LIST");
        await grid.getByTestId("grid-rule-value").fill("Bob, Dan");
        await grid.getByTestId("grid-rule-apply").click();
        await shows(grid, 1, ["Bob", "Dan"], "filter rule");
        // A LIKE value's wildcards are literal characters, and the statement
        // line shows the pattern sent.
        await grid.getByTestId("grid-rule-condition").selectOption("LIKE");
        await grid.getByTestId("grid-rule-value").fill("_a");
        await grid.getByTestId("grid-rule-apply").click();
        await shows(grid, 1, [], "LIKE keeps the underscore literal");
        const line = await grid.getByTestId("grid-sql-text").textContent();
        check(line.includes("LIKE '%!_a%' ESCAPE '!'"), `statement line: ${line}`);
        await grid.getByTestId("grid-rule-value").fill("a");
        await grid.getByTestId("grid-rule-apply").click();
        await shows(grid, 1, ["Ann", "Dan", "Fay"], "LIKE matches anywhere");
        // Rule after rule, the panel keeps to its height and the rows stay in sight.
        for (let i = 0; i < 20; i++) await grid.getByTestId("grid-rule-add").click();
        const sizes = await grid.evaluate((g) => ({
          list: g.querySelector("[data-testid=grid-rule-list]").getBoundingClientRect().height,
          body: g.querySelector(".grid-body").getBoundingClientRect().height,
          window: window.innerHeight,
        }));
        check(sizes.list <= sizes.window * 0.3 + 1 && sizes.body >= 100, `filter panel ${sizes.list}px, rows ${sizes.body}px of ${sizes.window}px`);
        await grid.getByTestId("grid-rule-clear").click();
        await shows(grid, 1, people, "filter cleared");
        await grid.getByTestId("grid-filter-toggle").click();
        await grid.getByTestId("grid-colfilter-toggle").click();
        await grid.getByTestId("grid-colfilter-op-2").selectOption(">");
        await grid.getByTestId("grid-colfilter-2").fill("40");
        await grid.getByTestId("grid-colfilter-2").press("Enter");
        await shows(grid, 1, ["Eli", "Fay", "Gus"], "column filter qty > 40");
        await grid.getByTestId("grid-colfilter-clear").click();
        await shows(grid, 1, people, "column filters cleared");
        await grid.getByTestId("grid-colfilter-toggle").click();
        await grid.getByTestId("grid-search").fill("cI");
        await shows(grid, 1, ["Cid"], "search");
        await grid.getByTestId("grid-search-clear").click();
        await shows(grid, 1, people, "search cleared");

        // Edit Ann, add Hal, delete Bob and Cid, paste two quantities over Dan and Eli.
        await edit(grid, 0, 1, "Alicia");
        await grid.getByTestId("grid-new-row").click();
        await grid.getByTestId("grid-editor").fill("Hal");
        await grid.getByTestId("grid-editor").press("Enter");
        await edit(grid, 7, 0, "8");
        await grid.locator('tr[data-row="1"] [data-testid=grid-rownum]').click();
        await grid.locator('tr[data-row="2"] [data-testid=grid-rownum]').click({ modifiers: ["Shift"] });
        await cell(grid, 1, 1).click({ button: "right" });
        check((await grid.getByTestId("grid-delete-row").textContent()).includes("(2)"), "the menu names two rows");
        await grid.getByTestId("grid-delete-row").click();
        await cell(grid, 3, 2).click();
        await paste(page, "41\n51\n");
        await shows(grid, 1, ["Alicia", "Dan", "Eli", "Fay", "Gus", "Hal"], "pending view");
        await shows(grid, 2, ["10", "41", "51", "60", "70", "NULL"], "pasted block");
        await saved(grid);
        equal(await stored(), [["1", "Alicia", "10"], ["4", "Dan", "41"], ["5", "Eli", "51"], ["6", "Fay", "60"], ["7", "Gus", "70"], ["8", "Hal", null]], "database after save");
        check(await grid.getByTestId("grid-save").isDisabled(), "nothing pending after save");

        // A failing save: Fay's edit goes through, Dan's clashes with Gus on the
        // unique name; the message shows and Dan's edit stays.
        await shows(grid, 1, ["Alicia", "Dan", "Eli", "Fay", "Gus", "Hal"], "page read again");
        await edit(grid, 3, 1, "Fiona");
        await edit(grid, 1, 1, "Gus");
        const failure = await saveOutcome(grid);
        check(failure !== null && failure.length > 0, "the failure is shown");
        check(await grid.getByTestId("grid-save-bar").isVisible(), "the red bar shows it too");
        check(!(await grid.getByTestId("grid-save").isDisabled()), "the failed edit stays pending");
        check(await cell(grid, 1, 1).evaluate((td) => td.classList.contains("grid-cell-edited") && td.textContent === "Gus"), "Dan's cell keeps its edit");
        equal((await stored()).map((r) => r[1]), ["Alicia", "Dan", "Eli", "Fiona", "Gus", "Hal"], "only the first update was written");
        // Someone else changes Fiona meanwhile: the second save must not send her update again.
        await sql(h, c, `UPDATE ${t} SET name = 'Zoe' WHERE id = 6`);
        await edit(grid, 1, 1, "Dora");
        await saved(grid);
        equal((await stored()).map((r) => r[1]), ["Alicia", "Dora", "Eli", "Zoe", "Gus", "Hal"], "the second save sent only the rest");

        // Typing over a selected column fills it on every row.
        await grid.locator('th[data-col="2"]').click();
        await page.keyboard.press("7");
        await grid.getByTestId("grid-editor").press("End");
        await page.keyboard.type("5");
        await grid.getByTestId("grid-editor").press("Enter");
        await shows(grid, 2, ["75", "75", "75", "75", "75", "75"], "column fill");
        await saved(grid);
        equal((await stored()).map((r) => r[2]), ["75", "75", "75", "75", "75", "75"], "filled column stored");

        // A copied UPDATE is written for this engine: quote and backslash come back as they were.
        const tricky = `O'Ne\\il "x"`;
        await edit(grid, 0, 1, tricky);
        await saved(grid);
        await cell(grid, 0, 1).click({ button: "right" });
        await grid.getByTestId("grid-copy-as").hover();
        await grid.getByTestId("grid-copy-update").click();
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        await sql(h, c, `UPDATE ${t} SET name = 'plain' WHERE id = 1`);
        await sql(h, c, copied);
        equal((await stored())[0], ["1", tricky, "75"], `the copied statement restores the row: ${copied}`);
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
        await sql(h, c, `DROP TABLE ${t}`).catch(() => undefined);
        await own.close();
      }
    });

    test(`table grid on ${e.engine}: a table without a primary key changes one row by all its values, or nothing`, async () => {
      const table = unique(e.engine);
      const t = q(e.engine, table);
      const c = e.make(`${table}_c`);
      const { own, h } = await prepare(c, [
        `CREATE TABLE ${t} (a VARCHAR(10), b INT)`,
        `INSERT INTO ${t} (a, b) VALUES ('x', 1), ('x', 1), ('y', 2), ('y', 5), ('z', NULL), ('w', 3)`,
      ], e.fresh);
      const context = await browser.newContext();
      try {
        const { grid } = await openTable(context, c, table);
        const stored = () => rowsOf(h, c, `SELECT a, b FROM ${t} ORDER BY a, b`);
        const before = [["w", "3"], ["x", "1"], ["x", "1"], ["y", "2"], ["y", "5"], ["z", null]];
        await grid.getByTestId("grid-no-pk").waitFor();
        // The engines order equal first values differently: rows are found by content.
        const rowOf = (a, b) =>
          grid.locator("tbody tr[data-row]").evaluateAll(
            (trs, [a, b]) => Number(trs.find((tr) => tr.querySelector('[data-col="0"]').textContent === a && tr.querySelector('[data-col="1"]').textContent === b).dataset.row),
            [a, b],
          );
        equal((await column(grid, 0)).length, 6, "all rows shown");

        // One of two equal rows: refused, nothing written, the edit stays.
        await edit(grid, await rowOf("x", "1"), 1, "9");
        check((await saveOutcome(grid)) !== null, "twin update refused");
        check(!(await grid.getByTestId("grid-save").isDisabled()), "the edit stays pending");
        equal(await stored(), before, "twins untouched");
        await grid.getByTestId("grid-discard").click();

        // The first column alone would name both 'y' rows.
        await edit(grid, await rowOf("y", "2"), 1, "7");
        await saved(grid);
        equal(await stored(), [["w", "3"], ["x", "1"], ["x", "1"], ["y", "5"], ["y", "7"], ["z", null]], "only that row changed");

        // A row holding NULL cannot be matched by value: refused before anything is sent.
        await cell(grid, await rowOf("z", "NULL"), 0).click({ button: "right" });
        await grid.getByTestId("grid-delete-row").click();
        const nullMsg = await saveOutcome(grid);
        check(nullMsg !== null && nullMsg.includes("NULL"), `NULL row refusal: ${nullMsg}`);
        await grid.getByTestId("grid-discard").click();

        // A twin: the server finds two rows and deletes neither.
        await cell(grid, await rowOf("x", "1"), 0).click({ button: "right" });
        await grid.getByTestId("grid-delete-row").click();
        check((await saveOutcome(grid)) !== null, "twin delete refused");
        equal((await stored()).length, 6, "nothing deleted");
        await grid.getByTestId("grid-discard").click();

        // One 'y' row goes, and only it.
        await cell(grid, await rowOf("y", "5"), 0).click({ button: "right" });
        await grid.getByTestId("grid-delete-row").click();
        await saved(grid);
        equal(await stored(), [["w", "3"], ["x", "1"], ["x", "1"], ["y", "7"], ["z", null]], "one row deleted");
      } finally {
        await context.close();
        await sql(h, c, `DROP TABLE ${t}`).catch(() => undefined);
        await own.close();
      }
    });
  }

  const pg = engines.find((x) => x.engine === "postgres");
  if (pg) {
    test("table grid: Stop drops a slow load's answer and Refresh loads again", async () => {
      const view = unique("slow");
      const c = pg.make(`${view}_c`);
      const { own, h } = await prepare(c, [`CREATE VIEW "${view}" AS SELECT pg_sleep(1.5)::text AS s, 7 AS n`]);
      const context = await browser.newContext();
      try {
        const { grid } = await openTable(context, c, view, { group: /views/i, waitRows: false });
        const page = grid.page();
        await grid.getByTestId("grid-stop").click();
        await grid.getByTestId("grid-stopped").waitFor();
        // Longer than both statements of the load take.
        await page.waitForTimeout(4000);
        check(await grid.getByTestId("grid-stopped").isVisible(), "the banner stays");
        equal(await grid.locator("tbody tr[data-row]").count(), 0, "the late answer was dropped");
        await grid.getByTestId("grid-refresh").click();
        await grid.getByTestId("grid-loading").waitFor();
        await shows(grid, 1, ["7"], "refreshed");
        equal(await grid.getByTestId("grid-stopped").count(), 0, "banner gone");
      } finally {
        await context.close();
        await sql(h, c, `DROP VIEW "${view}"`).catch(() => undefined);
        await own.close();
      }
    });
  }

  test("table grid: copy formats follow the engine, hidden and resized columns, the JSON tree folds", async () => {
    const file = path.join(work, "grid-tools.db");
    const c = sqliteConn(file, "tools");
    const { own, h } = await prepare(c, [
      "CREATE TABLE tools (id INTEGER PRIMARY KEY, name TEXT, doc TEXT)",
      `INSERT INTO tools VALUES (1, 'O''Neil \\ x', '{"a": [1, 2, 3], "b": {"c": true, "d": null}}')`,
    ], true);
    const context = await browser.newContext();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
    try {
      const { page, grid } = await openTable(context, c, "tools");
      const clip = () => page.evaluate(() => navigator.clipboard.readText());
      await cell(grid, 0, 1).click({ button: "right" });
      await grid.getByTestId("grid-copy-as").hover();
      await grid.getByTestId("grid-copy-insert").click();
      equal(await clip(), `INSERT INTO "tools" ("id", "name", "doc") VALUES ('1', 'O''Neil \\ x', '{"a": [1, 2, 3], "b": {"c": true, "d": null}}');`, "SQLite INSERT");
      await cell(grid, 0, 1).click({ button: "right" });
      await grid.getByTestId("grid-copy-as").hover();
      await grid.getByTestId("grid-copy-update").click();
      equal(await clip(), `UPDATE "tools" SET "name" = 'O''Neil \\ x', "doc" = '{"a": [1, 2, 3], "b": {"c": true, "d": null}}' WHERE "id" = '1';`, "SQLite UPDATE");
      // What was copied is what the engine reads back.
      const copied = await clip();
      await h.evaluate(([c, s]) => QuorIpc.invoke("execute_query", { conn: c, database: "main", sql: s }), [c, copied.replace("O''Neil", "O''Brien")]);
      equal((await rowsOf(h, c, "SELECT name FROM tools")), [["O'Brien \\ x"]], "copied UPDATE runs as written");

      // Hide the name column, then show it again.
      await grid.getByTestId("grid-columns").click();
      await grid.getByTestId("grid-col-visible-1").uncheck();
      check((await grid.getByTestId("grid-columns").textContent()).includes("1"), "hidden count shown");
      equal(await grid.locator('th[data-col="1"]').count(), 0, "hidden column left out");
      await grid.getByTestId("grid-show-all").click();
      await grid.locator('th[data-col="1"]').waitFor();

      // The column list closes on a press outside it; it must not lie over the handle.
      await page.mouse.click(5, 5);
      // Drag the resize handle; the header takes the width, and no sort or selection follows.
      const head = grid.locator('th[data-col="2"]');
      const w0 = (await head.boundingBox()).width;
      const handle = await grid.getByTestId("grid-resize-2").boundingBox();
      await page.mouse.move(handle.x + 2, handle.y + 5);
      await page.mouse.down();
      await page.mouse.move(handle.x + 82, handle.y + 5, { steps: 5 });
      await page.mouse.up();
      const w1 = (await head.boundingBox()).width;
      check(Math.abs(w1 - w0 - 80) <= 2, `width ${w0} → ${w1}`);
      check(!(await head.evaluate((th) => th.classList.contains("grid-accent"))), "the drag did not select the column");

      // JSON tree: levels 0 and 1 open, deeper ones folded with their count.
      await cell(grid, 0, 2).click();
      await grid.getByTestId("grid-viewer-toggle").click();
      await grid.getByTestId("grid-viewer-json").click();
      const tree = grid.getByTestId("grid-json-tree");
      equal(await tree.getByTestId("json-folded").count(), 0, "first levels open");
      await tree.getByTestId("json-fold").nth(1).click();
      equal(await tree.getByTestId("json-folded").textContent(), " 3 ]", "folded array shows its count");
      const text = await tree.textContent();
      check(text.includes('"c": true,') && text.includes('"d": null'), `open members shown: ${text}`);
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("table grid: a keyless row's bytes are read only when its other values name it alone", async () => {
    const file = path.join(work, "grid-blobs.db");
    const c = sqliteConn(file, "blobs");
    const { own } = await prepare(c, [
      "CREATE TABLE blobs (name TEXT, n INTEGER, data BLOB)",
      "INSERT INTO blobs VALUES ('a', 1, X'01'), ('a', 1, X'0203'), ('b', 1, X'616263'), (NULL, 2, X'05')",
    ], true);
    const context = await browser.newContext();
    try {
      const { grid } = await openTable(context, c, "blobs");
      await grid.getByTestId("grid-viewer-toggle").click();
      const rowOf = (name) =>
        grid.locator("tbody tr[data-row]").evaluateAll((trs, name) => trs.filter((tr) => tr.querySelector('[data-col="0"]').textContent === name).map((tr) => Number(tr.dataset.row)), name);
      const [b] = await rowOf("b");
      await cell(grid, b, 2).click();
      await grid.getByTestId("grid-viewer-binary").click();
      await grid.getByTestId("grid-bin-load").click();
      equal(await grid.getByTestId("grid-hex").textContent({ timeout: 10000 }), "00000000  " + "61 62 63".padEnd(47) + "  abc", "the unique row's bytes");

      const [, secondA] = await rowOf("a");
      await cell(grid, secondA, 2).click();
      await grid.getByTestId("grid-bin-load").click();
      const refusal = await grid.getByTestId("grid-bin-error").textContent({ timeout: 10000 });
      check(refusal.includes("2 rows"), `twins refused: ${refusal}`);
      equal(await grid.getByTestId("grid-hex").count(), 0, "no bytes shown for a twin");

      const [withNull] = await rowOf("NULL");
      await cell(grid, withNull, 2).click();
      check(await grid.getByTestId("grid-bin-load").isDisabled(), "a NULL leaves no key");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("table grid: page change and F5 ask before dropping edits; a reopened tab keeps its rules and sort", async () => {
    const file = path.join(work, "grid-keep.db");
    const c = sqliteConn(file, "keep");
    const { own, h } = await prepare(c, [
      "CREATE TABLE keep (id INTEGER PRIMARY KEY, name TEXT)",
      "INSERT INTO keep VALUES (1,'Ann'),(2,'Bob'),(3,'Cid'),(4,'Dan'),(5,'Eli')",
    ], true);
    const context = await browser.newContext();
    try {
      const { page, grid } = await openTable(context, c, "keep");
      const dialog = page.getByTestId("queued-dialog");
      await grid.getByTestId("grid-page-size").fill("2");
      await grid.getByTestId("grid-page-size").press("Enter");
      await shows(grid, 1, ["Ann", "Bob"], "page 1");
      await edit(grid, 0, 1, "Anna");
      await grid.getByTestId("grid-page-2").click();
      await dialog.waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await shows(grid, 1, ["Anna", "Bob"], "cancel keeps the page and the edit");
      await grid.getByTestId("grid-page-2").click();
      await page.getByTestId("dialog-ok").click();
      await shows(grid, 1, ["Cid", "Dan"], "page 2 after consent");
      check(await grid.getByTestId("grid-save").isDisabled(), "the edit was dropped");

      await edit(grid, 0, 1, "Cyd");
      await page.locator("body").click({ position: { x: 2, y: 2 } });
      await page.keyboard.press("F5");
      await page.getByTestId("dialog-ok").click();
      await shows(grid, 1, ["Cid", "Dan"], "F5 reloads without the edit");
      equal(await rowsOf(h, c, "SELECT name FROM keep ORDER BY id"), [["Ann"], ["Bob"], ["Cid"], ["Dan"], ["Eli"]], "nothing written");

      await grid.getByTestId("grid-page-size").fill("500");
      await grid.getByTestId("grid-page-size").press("Enter");
      await grid.getByTestId("grid-filter-toggle").click();
      await grid.getByTestId("grid-rule-add").click();
      await grid.getByTestId("grid-rule-column").selectOption("name");
      await grid.getByTestId("grid-rule-condition").selectOption("!=");
      await grid.getByTestId("grid-rule-value").fill("Bob");
      await grid.getByTestId("grid-rule-apply").click();
      await grid.locator('th[data-col="0"]').click({ button: "right" });
      await grid.getByTestId("grid-col-sort-desc").click();
      await shows(grid, 1, ["Eli", "Dan", "Cid", "Ann"], "rule and sort");

      await page.getByTestId("tab").filter({ hasText: "keep" }).getByTestId("tab-close").click();
      await grid.waitFor({ state: "detached" });
      const tree = page.getByTestId("database-tree");
      await tree.getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText("keep", { exact: true }) }).first().click();
      const again = page.getByTestId("table-data").last();
      await shows(again, 1, ["Eli", "Dan", "Cid", "Ann"], "reopened tab");
      check((await again.getByTestId("grid-filter-toggle").textContent()).includes("●"), "the filter button shows applied rules");
      equal(await again.getByTestId("grid-rule-value").inputValue(), "Bob", "the rule is back in the bar");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("table grid and query result: a tab behind another draws no rows, and comes back at its place with its edit", async () => {
    const c = sqliteConn(path.join(work, "grid-behind.db"), "behind");
    const { own } = await prepare(c, [
      "CREATE TABLE behind (id INTEGER PRIMARY KEY, name TEXT)",
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO behind SELECT i, 'name ' || i FROM n",
    ], true);
    const context = await browser.newContext();
    try {
      const { page, grid } = await openTable(context, c, "behind");
      const body = grid.locator(".grid-body");
      const drawn = () => grid.locator("tbody tr[data-row]").count();
      await body.evaluate((el) => (el.scrollTop = 4000));
      await cell(grid, 160, 1).waitFor();
      await edit(grid, 160, 1, "changed");
      const before = { rows: await drawn(), top: await body.evaluate((el) => el.scrollTop) };
      check(before.rows > 0 && before.top > 3000, `scrolled down: ${JSON.stringify(before)}`);

      await page.getByTestId("tab-new-query").click();
      const query = page.getByTestId("sql-editor-tab").last();
      await query.waitFor();
      equal(await drawn(), 0, "rows drawn behind the query tab");
      // The query tab's result grid, behind the table's tab in turn.
      await setText(query, "SELECT id, name FROM behind ORDER BY id");
      await runAndWait(query);
      const result = query.getByTestId("sql-grid-scroll");
      const resultRows = () => result.locator("tbody tr[data-row]").count();
      await result.locator('tr[data-row="0"]').waitFor();
      await result.evaluate((el) => (el.scrollTop = 2600));
      await result.locator('tr[data-row="110"]').waitFor();
      const queryBefore = { rows: await resultRows(), top: await result.evaluate((el) => el.scrollTop) };

      const tableTab = page.getByTestId("tab").filter({ hasText: "behind" });
      await tableTab.click();
      await cell(grid, 160, 1).waitFor();
      equal({ rows: await drawn(), top: await body.evaluate((el) => el.scrollTop) }, before, "rows and scroll position back");
      equal(await cell(grid, 160, 1).textContent(), "changed", "the edit is still shown");
      check(!(await grid.getByTestId("grid-save").isDisabled()), "the edit still waits to be saved");
      equal(await resultRows(), 0, "result rows drawn behind the table's tab");

      await page.getByTestId("tab").filter({ hasNotText: "behind" }).click();
      await result.locator('tr[data-row="110"]').waitFor();
      equal({ rows: await resultRows(), top: await result.evaluate((el) => el.scrollTop) }, queryBefore, "result rows and scroll position back");
      equal(await drawn(), 0, "table rows drawn behind the query tab again");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("table grid: a byte value reads by its size in the user's words, a text that reads like one stays text", async () => {
    const c = sqliteConn(path.join(work, "grid-sizes.db"), "sizes");
    const { own } = await prepare(c, [
      "CREATE TABLE sizes (id INTEGER PRIMARY KEY, note TEXT, data BLOB)",
      "INSERT INTO sizes VALUES (1, X'00fe', '<binary 3 bytes>'), (2, 'x', X'ff0001')",
    ], true);
    const context = await browser.newContext();
    try {
      const { grid } = await openTable(context, c, "sizes");
      await shows(grid, 1, ["<binary, 2 bytes>", "x"], "a blob in a text column");
      await shows(grid, 2, ["<binary 3 bytes>", "<binary, 3 bytes>"], "a text in a blob column");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("table grid: whole-column statistics, a binary cell's bytes and a picked date", async () => {
    const file = path.join(work, "grid-cells.db");
    const c = sqliteConn(file, "cells");
    const { own, h } = await prepare(c, [
      "CREATE TABLE cells (id INTEGER PRIMARY KEY, born DATETIME, data BLOB, n INTEGER)",
      "INSERT INTO cells VALUES (1,'2023-01-05 10:11:12',X'616263',10),(2,NULL,NULL,20),(3,'2024-03-01 00:00:00',X'00ff',NULL)",
    ], true);
    const context = await browser.newContext();
    try {
      const { grid } = await openTable(context, c, "cells");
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
      await saved(grid);
      equal(await rowsOf(h, c, "SELECT born FROM cells WHERE id = 1"), [["2023-01-20 10:11:12"]], "stored date");
    } finally {
      await context.close();
      await own.close();
    }
  });

  // A table keyed by bytes that are no text: the grid shows the key by its
  // size, and an edit, a delete and a byte cell's read still find their row,
  // on every engine and through the HTTP tunnel.
  const byteKeyRoads = [
    ...engines,
    env.QUORSQL_TEST_MYSQL_HOST && env.QUORSQL_TEST_TUNNEL_URL && {
      engine: "mariadb",
      road: "tunnel",
      make: (id) => ({ ...engines.find((x) => x.engine === "mariadb").make(id), http_tunnel: { enabled: true, url: env.QUORSQL_TEST_TUNNEL_URL, key: env.QUORSQL_TEST_TUNNEL_KEY } }),
    },
  ].filter(Boolean);
  for (const e of byteKeyRoads) {
    test(`table grid on ${e.engine}${e.road ? ` through the ${e.road}` : ""}: rows keyed by bytes are edited, deleted and their bytes read`, async () => {
      const table = unique(e.engine);
      const t = q(e.engine, table);
      const c = e.make(`${table}_c`);
      const pg = e.engine === "postgres";
      const [keyType, byteType, textType] = pg ? ["BYTEA", "BYTEA", "TEXT"] : e.engine === "sqlite" ? ["BLOB", "BLOB", "TEXT"] : ["BINARY(16)", "BLOB", "VARCHAR(20)"];
      const bytes = (hex) => (pg ? `'\\x${hex}'::bytea` : `X'${hex}'`);
      const hexOf = (col) => (pg ? `encode(${col}, 'hex')` : `LOWER(HEX(${col}))`);
      const [a, b] = ["00ff808100ff808100ff808100ff8081", "ff000102ff000102ff000102ff000102"];
      const { own, h } = await prepare(c, [
        `CREATE TABLE ${t} (id ${keyType} PRIMARY KEY, note ${textType}, data ${byteType})`,
        `INSERT INTO ${t} VALUES (${bytes(a)}, 'a', ${bytes("616263")}), (${bytes(b)}, 'b', ${bytes("0102")})`,
      ], e.fresh);
      const context = await browser.newContext();
      try {
        const { page, grid } = await openTable(context, c, table);
        await grid.locator('th[data-col="1"]').click({ button: "right" });
        // Descending, so the sorted page is told apart from the first one: an
        // edit begun before the sorted page comes is closed when it is drawn.
        await grid.getByTestId("grid-col-sort-desc").click();
        await shows(grid, 1, ["b", "a"], "sorted by note");
        await shows(grid, 0, ["<binary, 16 bytes>", "<binary, 16 bytes>"], "the keys show their size");

        await edit(grid, 1, 1, "edited");
        await grid.locator('tr[data-row="0"] [data-testid=grid-rownum]').click();
        await cell(grid, 0, 1).click({ button: "right" });
        await grid.getByTestId("grid-delete-row").click();
        await saved(grid);
        equal(await rowsOf(h, c, `SELECT ${hexOf("id")}, note, ${hexOf("data")} FROM ${t}`), [[a, "edited", "616263"]], "the table after the save");

        await shows(grid, 1, ["edited"], "the page read again");
        await cell(grid, 0, 2).click();
        await grid.getByTestId("grid-viewer-toggle").click();
        await grid.getByTestId("grid-viewer-binary").click();
        await grid.getByTestId("grid-bin-load").click();
        equal(await grid.getByTestId("grid-hex").textContent({ timeout: 10000 }), "00000000  " + "61 62 63".padEnd(47) + "  abc", "the byte cell read by its row's key");
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
        await sql(h, c, `DROP TABLE ${t}`).catch(() => undefined);
        await own.close();
      }
    });
  }
}
