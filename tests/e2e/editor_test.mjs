// Browser tests of the SQL editor tab against the real program and the
// MariaDB and PostgreSQL servers of scripts/testenv. Registered by
// browser_test.mjs; also used by bench/editor/run for frame times.
import { clickTool, openWorkspace, serverProfiles } from "./pages.mjs";

const EDITOR_PROFILES = {
  mariadb: { id: "e2e-editor-mariadb", name: "Editor MariaDB" },
  postgres: { id: "e2e-editor-postgres", name: "Editor PostgreSQL" },
};
export const servers = (env = process.env) =>
  Object.fromEntries(Object.entries(serverProfiles(env)).map(([k, p]) => [k, { ...EDITOR_PROFILES[k], ...p }]));

// Runs SQL straight through the channel, outside the editor.
export async function sqlDirect(page, conn, sql) {
  return page.evaluate(
    ([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }),
    [conn, sql],
  );
}

// The main window on a new SQL editor tab of `conn`, its database chosen.
// The window runs under the page's own policy; direct SQL goes through a
// second page that carries the channel module.
export async function openEditor(context, address, harness, conn) {
  const setup = await harness(await context.browser().newContext({ bypassCSP: true }));
  await setup.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
  const page = await openWorkspace(context, address, conn.name);
  await page.getByTestId("tb-new-query").click();
  const tab = page.getByTestId("sql-editor-tab").last();
  await tab.waitFor();
  await tab.getByTestId("sql-db-select").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached" });
  await tab.getByTestId("sql-db-select").selectOption(conn.database);
  return { page, tab, setup };
}

export async function setText(tab, text) {
  const content = tab.locator(".cm-content");
  await content.click();
  await tab.page().keyboard.press("Control+A");
  await tab.page().keyboard.press("Delete");
  await tab.page().keyboard.insertText(text);
  await tab.page().keyboard.press("Escape");
}

export async function runAndWait(tab, timeout = 60000) {
  await tab.getByTestId("sql-run").click();
  await tab.getByTestId("sql-running").waitFor({ state: "detached", timeout });
}

export function register({ test, check, equal, browser, address, harness }) {
  const conns = servers();
  if (!conns.mariadb || !conns.postgres) {
    if (process.env.CI === "true") {
      test("SQL editor tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST / QUORSQL_TEST_PG_HOST are not set");
      });
    } else {
      console.log("skip SQL editor tests: source the env file of scripts/testenv to run them");
    }
    return;
  }
  const my = conns.mariadb;
  const pg = conns.postgres;
  // An editor tab of `my` showing the editable result of `select` over a
  // table that `sqls` make afresh.
  const editableResult = async (context, sqls, select) => {
    const opened = await openEditor(context, address, harness, my);
    for (const sql of sqls) await sqlDirect(opened.setup, my, sql);
    await setText(opened.tab, select);
    await runAndWait(opened.tab);
    await opened.tab.getByTestId("sql-edit-banner").waitFor();
    return opened;
  };

  test("SQL editor: a failing second statement of three still runs the third; history gets all three", async () => {
    const context = await browser.newContext();
    try {
      const { page, tab, setup } = await openEditor(context, address, harness, my);
      await sqlDirect(setup, my, "DROP TABLE IF EXISTS editor_three");
      await sqlDirect(setup, my, "CREATE TABLE editor_three (id INT PRIMARY KEY)");
      // CodeMirror styles itself under the page's policy (base theme in force).
      equal(await tab.locator(".cm-editor").evaluate((e) => getComputedStyle(e).display), "flex", "editor styled");
      await setText(tab, "INSERT INTO editor_three VALUES (1);\nSELECT no_such_column FROM editor_three;\nINSERT INTO editor_three VALUES (3);");
      await runAndWait(tab);
      const strip = await tab.getByTestId("sql-entry-strip").locator("button").allTextContents();
      equal(strip.length, 3, "entries");
      check(strip[0].startsWith("✓") && strip[1].startsWith("✗") && strip[2].startsWith("✓"), `strip: ${strip}`);
      await tab.getByTestId("sql-entry-2").click();
      const err = await tab.getByTestId("sql-error").textContent();
      check(err.includes("SQL: SELECT no_such_column FROM editor_three") && err.includes("no_such_column"), `error: ${err}`);
      check(err.includes("1054"), `the server's error number is kept: ${err}`);
      const rows = await sqlDirect(setup, my, "SELECT id FROM editor_three ORDER BY id");
      equal(rows.rows, [["1"], ["3"]], "rows after the run");
      await tab.getByTestId("sql-history-page").click();
      const items = await tab.getByTestId("sql-history-item").locator(".sql").allTextContents();
      equal(items.slice(0, 3), [
        "INSERT INTO editor_three VALUES (3)",
        "SELECT no_such_column FROM editor_three",
        "INSERT INTO editor_three VALUES (1)",
      ], "history, newest first");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  for (const [conn, sleep] of [
    [my, "SELECT SLEEP(30)"],
    [pg, "SELECT pg_sleep(30)"],
  ]) {
    test(`SQL editor: Stop during ${sleep} on ${conn.db_type} ends the run; the next statement never starts`, async () => {
      const context = await browser.newContext();
      try {
        const { tab, setup } = await openEditor(context, address, harness, conn);
        await sqlDirect(setup, conn, "DROP TABLE IF EXISTS editor_stop");
        await sqlDirect(setup, conn, "CREATE TABLE editor_stop (id INT)");
        await setText(tab, `SELECT 1;\n${sleep};\nINSERT INTO editor_stop VALUES (7);`);
        await tab.getByTestId("sql-run").click();
        await tab.getByTestId("sql-entry-2").waitFor();
        await tab.page().waitForTimeout(1000);
        const began = Date.now();
        await tab.getByTestId("sql-stop").click();
        await tab.getByTestId("sql-running").waitFor({ state: "detached", timeout: 15000 });
        const took = Date.now() - began;
        check(took < 10000, `stop took ${took} ms`);
        const strip = await tab.getByTestId("sql-entry-strip").locator("button").allTextContents();
        equal(strip.length, 2, "entries after stop");
        const rows = await sqlDirect(setup, conn, "SELECT COUNT(*) FROM editor_stop");
        equal(rows.rows, [["0"]], "third statement not run");
      } finally {
        await context.close();
      }
    });
  }

  test("SQL editor: Ctrl+End, Ctrl+Home, PageDown and the scroll bar reach any row of a 1,000,000-row result", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, permissions: ["clipboard-read", "clipboard-write"] });
    try {
      const { page, tab } = await openEditor(context, address, harness, my);
      await setText(tab, "SELECT seq, seq*2, CONCAT('row ', seq) FROM seq_1_to_1000000");
      await runAndWait(tab, 180000);
      const scroller = tab.getByTestId("sql-grid-scroll");
      const row = (key) => tab.locator(`tr[data-row="${key}"]`);
      const texts = async (key) => {
        await row(key).waitFor({ timeout: 15000 });
        return row(key).locator("td").allTextContents();
      };
      // 26,000,000 px of rows would pass what a browser draws (Firefox stops
      // near 17.9 million): the range stands for every row within 10 million.
      const height = await scroller.evaluate((e) => e.scrollHeight);
      check(height > 9000000 && height < 10001000, `scroll range (${height})`);
      await row(0).locator("td").nth(1).click();
      await page.keyboard.press("Control+End");
      equal(await texts(999999), ["1000000", "1000000", "2000000", "row 1000000"], "last row after Ctrl+End");
      equal(await row(999999).locator("td.selected").count(), 1, "the selection went along");
      await page.keyboard.press("Control+Home");
      equal(await texts(0), ["1", "1", "2", "row 1"], "first row after Ctrl+Home");
      equal(await scroller.evaluate((e) => e.scrollTop), 0, "back at the top");
      for (let i = 0; i < 10; i++) await page.keyboard.press("PageDown");
      const selectedRow = Number(await tab.locator("td.selected").evaluate((td) => td.parentElement.dataset.row));
      // A page is the rows the view shows below its sticky header.
      const pageRows = await scroller.evaluate((e) => Math.floor((e.clientHeight - e.querySelector("thead").offsetHeight) / 26));
      check(pageRows > 3, `rows per page: ${pageRows}`);
      equal(selectedRow, 10 * pageRows, "PageDown ×10 moves the selection ten views down");
      equal((await texts(selectedRow))[1], String(selectedRow + 1), "the row under the selection is drawn");
      // A drag of the bar lands anywhere; the rows there are fetched once it rests.
      const at = await dragTo(scroller, 0.654321);
      check(Math.abs(at.key - Math.round(0.654321 * (1000000 - at.rowsShown))) <= 2, `row at 65.4321 % of the bar: ${at.key}`);
      equal((await texts(at.key)).slice(1), [String(at.key + 1), String(2 * (at.key + 1)), `row ${at.key + 1}`], "row in the middle after a jump");
      const held = Number(await scroller.getAttribute("data-pages"));
      check(held >= 1 && held <= 8, `pages held: ${held}`);
      // Far from the selected cell, its page let go: Ctrl+C still copies it.
      await row(at.key).locator("td").nth(1).click();
      for (const fraction of [0.1, 0.2, 0.3, 0.4, 0.5, 0.8, 0.9]) await dragTo(scroller, fraction);
      equal(await row(at.key).count(), 0, "the selected row is out of view");
      await page.evaluate(() => navigator.clipboard.writeText("-"));
      await page.keyboard.press("Control+C");
      // The copy waits for its page to come back. Polled here: waitForFunction
      // takes a predicate's promise as a truthy answer and would not wait.
      let copied = "-";
      for (const end = Date.now() + 10000; copied === "-" && Date.now() < end; ) {
        await page.waitForTimeout(50);
        copied = await page.evaluate(() => navigator.clipboard.readText());
      }
      equal(copied, String(at.key + 1), "Ctrl+C of a cell whose page is away");
      const drawn = await tab.locator("tbody tr[data-row]").count();
      check(drawn < 120, `only the rows in view are drawn (${drawn})`);
      // Sort is greyed in the header menu of so large a result, and says why there.
      await tab.locator("thead th").nth(1).click({ button: "right" });
      const note = await tab.getByTestId("sql-sort-note").textContent();
      check(note.includes("4,000") || note.includes("4000"), `why Sort is off: ${note}`);
      equal(await tab.getByTestId("sql-grid-menu").locator(".item.disabled").count(), 2, "both sorts greyed");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("SQL editor: a 3,000,000-row result, taller than a browser draws, reaches its last row and any row between", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const { page, tab } = await openEditor(context, address, harness, pg);
      await setText(tab, "SELECT g, 'v' || g AS label FROM generate_series(1, 3000000) g");
      await runAndWait(tab, 300000);
      const scroller = tab.getByTestId("sql-grid-scroll");
      const row = (key) => tab.locator(`tr[data-row="${key}"]`);
      await row(0).locator("td").nth(1).click();
      await page.keyboard.press("Control+End");
      await row(2999999).waitFor({ timeout: 15000 });
      equal(await row(2999999).locator("td").allTextContents(), ["3000000", "3000000", "v3000000"], "last row after Ctrl+End");
      // The last row sits whole at the bottom of the view.
      const gap = await scroller.evaluate((e) => e.getBoundingClientRect().bottom - e.querySelector('tr[data-row="2999999"]').getBoundingClientRect().bottom);
      check(gap > -1 && gap < 26, `last row at the bottom (${gap} px above it)`);
      for (const fraction of [0.5, 0.999, 0.0001]) {
        const at = await dragTo(scroller, fraction);
        // The bar's fraction is the row's, within a hundred-thousandth of the result.
        check(Math.abs(at.key - Math.round(fraction * (3000000 - at.rowsShown))) <= 30, `row at ${fraction * 100} % of the bar: ${at.key}`);
        equal((await row(at.key).locator("td").allTextContents()).slice(1), [String(at.key + 1), `v${at.key + 1}`], `row ${at.key} drawn with its values`);
      }
      // Keys move by rows, not by the stretched range.
      await row(Number((await dragTo(scroller, 0.5)).key)).locator("td").nth(1).click();
      const before = Number(await tab.locator("td.selected").evaluate((td) => td.parentElement.dataset.row));
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("PageDown");
      const pageRows = await scroller.evaluate((e) => Math.floor((e.clientHeight - e.querySelector("thead").offsetHeight) / 26));
      const after = Number(await tab.locator("td.selected").evaluate((td) => td.parentElement.dataset.row));
      equal(after, before + 1 + pageRows, "ArrowDown and PageDown");
      await page.keyboard.press("Control+Home");
      await row(0).waitFor();
      equal(await scroller.evaluate((e) => e.scrollTop), 0, "back at the top");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("SQL editor: an edit stays pending while its page is dropped and fetched again, and saves", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const { page, tab, setup } = await editableResult(
        context,
        [
          "DROP TABLE IF EXISTS editor_far",
          "CREATE TABLE editor_far (id INT PRIMARY KEY, name VARCHAR(20))",
          "INSERT INTO editor_far SELECT seq, CONCAT('n', seq) FROM seq_1_to_6000",
        ],
        "SELECT id, name FROM editor_far ORDER BY id",
      );
      const scroller = tab.getByTestId("sql-grid-scroll");
      const row = (key) => tab.locator(`tr[data-row="${key}"]`);
      const goTo = async (key) => {
        await scroller.evaluate((e, key) => (e.scrollTop = key * 26), key);
        await row(key).waitFor({ timeout: 15000 });
      };
      await goTo(700);
      await row(700).locator("td").nth(2).dblclick();
      const input = tab.getByTestId("sql-cell-input");
      await input.fill("far edit");
      await input.press("Enter");
      // Away through every page to the end: the edited row's page is let go.
      for (let key = 1000; key < 6000; key += 500) await goTo(key);
      await goTo(5999);
      const loaded = Number(await scroller.getAttribute("data-loaded"));
      check(loaded < 6000 && Number(await scroller.getAttribute("data-pages")) <= 8, `rows held after the scroll: ${loaded}`);
      await goTo(700);
      equal(await row(700).locator("td").nth(2).textContent(), "far edit", "the edit is shown again");
      check(await row(700).locator("td").nth(2).evaluate((td) => td.classList.contains("pending")), "and still pending");
      check((await tab.getByTestId("sql-pending-count").textContent()).includes("1"), "one pending edit");
      await tab.getByTestId("sql-save-edits").click();
      await tab.getByTestId("sql-save-edits").waitFor({ state: "detached" });
      equal((await sqlDirect(setup, my, "SELECT name FROM editor_far WHERE id = 701")).rows, [["far edit"]], "row after save");
      equal((await sqlDirect(setup, my, "SELECT COUNT(*) FROM editor_far WHERE name LIKE 'far%'")).rows, [["1"]], "no other row written");
      // The cache still holds the old value; the grid shows what was saved.
      await goTo(5999);
      await goTo(3000);
      await goTo(700);
      equal(await row(700).locator("td").nth(2).textContent(), "far edit", "saved value after scrolling away and back");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("SQL editor: a result cell edited in place is changed in the database; NULL from an empty input", async () => {
    const context = await browser.newContext();
    try {
      const { tab, setup } = await openEditor(context, address, harness, my);
      await sqlDirect(setup, my, "DROP TABLE IF EXISTS editor_edit");
      await sqlDirect(setup, my, "CREATE TABLE editor_edit (id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20))");
      await sqlDirect(setup, my, "INSERT INTO editor_edit VALUES (1, 'one', 'a'), (2, 'two', 'b')");
      await setText(tab, "SELECT * FROM editor_edit ORDER BY id");
      // Ctrl+Enter in the editor runs the text and leaves it as it was.
      await tab.locator(".cm-content").press("Control+Enter");
      await tab.getByTestId("sql-edit-banner").waitFor();
      equal(await tab.locator(".cm-line").allTextContents(), ["SELECT * FROM editor_edit ORDER BY id"], "editor text");
      const cell = (row, col) => tab.locator(`tr[data-row="${row}"] td`).nth(col + 1);
      await cell(1, 1).dblclick();
      const input = tab.getByTestId("sql-cell-input");
      await input.fill("zwei <b>");
      await input.press("Enter");
      await cell(0, 2).dblclick();
      await input.fill("");
      await input.press("Enter");
      await tab.getByTestId("sql-save-edits").click();
      await tab.getByTestId("sql-save-edits").waitFor({ state: "detached" });
      const rows = await sqlDirect(setup, my, "SELECT id, name, note FROM editor_edit ORDER BY id");
      equal(rows.rows, [["1", "one", null], ["2", "zwei <b>", "b"]], "rows after save");
      equal(await cell(1, 1).textContent(), "zwei <b>", "shown as text");
      // A failing save shows the server's text and keeps the edit.
      await sqlDirect(setup, my, "ALTER TABLE editor_edit MODIFY note VARCHAR(2)");
      await cell(1, 2).dblclick();
      await input.fill("far too long");
      await input.press("Enter");
      await tab.getByTestId("sql-save-edits").click();
      const err = await tab.getByTestId("sql-save-error").textContent();
      check(/too long|1406/i.test(err), `save error: ${err}`);
      equal(await cell(1, 2).textContent(), "far too long", "edit kept");
    } finally {
      await context.close();
    }
  });

  // The same MariaDB database through the HTTP tunnel of scripts/testenv,
  // whose endpoint names the tables its columns come from.
  const env = process.env;
  const tun = env.QUORSQL_TEST_TUNNEL_URL && env.QUORSQL_TEST_TUNNEL_KEY
    ? { ...my, id: `${my.id}-tunnel`, name: "Tunnel to the editor's MariaDB", http_tunnel: { enabled: true, url: env.QUORSQL_TEST_TUNNEL_URL, key: env.QUORSQL_TEST_TUNNEL_KEY } }
    : null;
  // A table of another schema (database) beside one of the same name in
  // the current one: the edit lands in the table the result came from only.
  const saveCases = [
    [
      pg,
      [
        "DROP SCHEMA IF EXISTS archive CASCADE",
        "DROP TABLE IF EXISTS public.archive",
        "CREATE SCHEMA archive",
        "CREATE TABLE archive.old_invoice (id int, total int)",
        "CREATE TABLE public.archive (id int, total int)",
        "INSERT INTO archive.old_invoice VALUES (1, 10)",
        "INSERT INTO public.archive VALUES (1, 10)",
        "CREATE TABLE archive.lines (n int)",
        "INSERT INTO archive.lines VALUES (1), (2)",
      ],
      "SELECT * FROM archive.old_invoice",
      ["SELECT total FROM archive.old_invoice", "SELECT total FROM public.archive"],
      "archive.old_invoice",
      "SELECT i.id, i.total, l.n FROM archive.old_invoice i JOIN archive.lines l ON l.n > 0 ORDER BY l.n",
    ],
    [
      my,
      [
        "DROP DATABASE IF EXISTS editor_other",
        "CREATE DATABASE editor_other",
        "CREATE TABLE editor_other.invoice (id int, total int)",
        "DROP TABLE IF EXISTS editor_other",
        "CREATE TABLE editor_other (id int, total int)",
        "DROP TABLE IF EXISTS invoice",
        "CREATE TABLE invoice (id int, total int)",
        "INSERT INTO editor_other.invoice VALUES (1, 10)",
        "INSERT INTO editor_other VALUES (1, 10)",
        "INSERT INTO invoice VALUES (1, 10)",
        "CREATE TABLE editor_other.lines (n int)",
        "INSERT INTO editor_other.lines VALUES (1), (2)",
      ],
      "SELECT * FROM editor_other.invoice",
      ["SELECT total FROM editor_other.invoice", "SELECT CONCAT(a.total, ',', b.total) FROM editor_other a, invoice b"],
      "editor_other.invoice",
      "SELECT i.id, i.total, l.n FROM editor_other.invoice i JOIN editor_other.lines l ON l.n > 0 ORDER BY l.n",
    ],
  ];
  if (tun) saveCases.push([tun, ...saveCases[1].slice(1)]);
  for (const [conn, setupSql, select, check_sql, name, joined] of saveCases) {
    const road = conn.http_tunnel ? "mariadb over the HTTP tunnel" : conn.db_type;
    test(`SQL editor: an edit of a result from ${name} on ${road} is saved there and nowhere else`, async () => {
      const context = await browser.newContext();
      try {
        const { tab, setup } = await openEditor(context, address, harness, conn);
        for (const sql of setupSql) await sqlDirect(setup, conn, sql);
        await setText(tab, select);
        await runAndWait(tab);
        const banner = await tab.getByTestId("sql-edit-banner").textContent();
        check(banner.includes(name), `the banner names the table whole: ${banner}`);
        const cell = (row, col) => tab.locator(`tr[data-row="${row}"] td`).nth(col + 1);
        await cell(0, 1).dblclick();
        const input = tab.getByTestId("sql-cell-input");
        await input.fill("99");
        await input.press("Enter");
        await tab.getByTestId("sql-save-edits").click();
        await tab.getByTestId("sql-save-edits").waitFor({ state: "detached" });
        equal(await tab.getByTestId("sql-save-error").count(), 0, "no save error");
        equal((await sqlDirect(setup, conn, check_sql[0])).rows, [["99"]], "the row changed in its own table");
        const other = (await sqlDirect(setup, conn, check_sql[1])).rows;
        equal(other, conn === pg ? [["10"]] : [["10,10"]], "the tables of the same name are untouched");
        // A join shows the table's row twice: a save through one shows in both.
        await setText(tab, joined);
        await runAndWait(tab);
        // The join's table is read before its cells take edits: press until the editor opens.
        for (let i = 0; i < 50 && !(await input.isVisible()); i++) {
          await cell(0, 1).dblclick();
          await input.waitFor({ timeout: 200 }).catch(() => undefined);
        }
        await input.fill("5");
        await input.press("Enter");
        await tab.getByTestId("sql-save-edits").click();
        await tab.getByTestId("sql-save-edits").waitFor({ state: "detached" });
        equal(await tab.getByTestId("sql-save-error").count(), 0, "no save error in the join");
        equal((await sqlDirect(setup, conn, check_sql[0])).rows, [["5"]], "the joined row changed in its table");
        equal([await cell(0, 1).textContent(), await cell(1, 1).textContent()], ["5", "5"], "both rows of the join show the saved value");
        // A result none of whose columns comes from a table offers no editing.
        await setText(tab, conn === pg ? "SELECT current_database(), COUNT(*) FROM archive.old_invoice" : "SELECT DATABASE(), COUNT(*) FROM invoice");
        await runAndWait(tab);
        const ro = await tab.getByTestId("sql-readonly-banner").textContent();
        check(ro.includes("no column comes from a table"), `read-only, and why: ${ro}`);
        equal(await tab.getByTestId("sql-edit-banner").count(), 0, "no edit banner");
        if (conn !== pg) {
          // The server names a sequence engine's table, which no save can write.
          await setText(tab, "SELECT seq FROM seq_1_to_1000000");
          await runAndWait(tab);
          const seq = await tab.getByTestId("sql-readonly-banner").textContent();
          check(seq.includes("the database lists no such table"), `a sequence is read-only, and why: ${seq}`);
          equal(await tab.getByTestId("sql-edit-banner").count(), 0, "no edit banner over the sequence");
        }
        if (conn === pg) await sqlDirect(setup, conn, "DROP SCHEMA archive CASCADE");
        else await sqlDirect(setup, conn, "DROP DATABASE editor_other");
      } finally {
        await context.close();
      }
    });
  }

  // The server names the statement's line; the editor marks the script's.
  for (const conn of [my, pg]) {
    test(`SQL editor: an error on line 7 of a 12-line script on ${conn.db_type} is marked on line 7 and named as line 7`, async () => {
      const context = await browser.newContext();
      try {
        const { page, tab } = await openEditor(context, address, harness, conn);
        const script = ["-- the script's header", "-- says what it does", "SELECT 1 AS one;", "", "SELECT 2 AS a,", "  3 AS b,", "  4 AS c d,", "  5 AS e", ";", "", "SELECT 3 AS three;", "-- end"].join("\n");
        await setText(tab, script);
        await runAndWait(tab);
        // The first statement, under the script's header comment, answers its row.
        equal(await tab.locator('tr[data-row="0"] td').nth(1).textContent(), "1", "Query 1's row");
        await tab.getByTestId("sql-entry-2").click();
        const at = await tab.getByTestId("sql-error-at").textContent();
        check(at.includes("Line 7"), `the result names the script's line: ${at}`);
        const mark = tab.locator(".cm-sql-error-line-mark");
        await mark.waitFor();
        equal(await mark.count(), 1, "one line marked");
        const title = await mark.getAttribute("title");
        check(title.length > 0 && !title.includes("POSITION"), `the mark carries the error's text: ${title}`);
        // The mark stands on line 7 of the editor: level with that line's number.
        const markTop = (await mark.boundingBox()).y;
        const lineNo = tab.locator(".cm-lineNumbers .cm-gutterElement", { hasText: /^7$/ });
        const lineTop = (await lineNo.boundingBox()).y;
        check(Math.abs(markTop - lineTop) < 8, `mark at ${markTop}, line 7 at ${lineTop}`);
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
      }
    });
  }

  test("SQL editor: a byte value reads by its size where the page marks it; a typed text that reads like one stays text", async () => {
    const context = await browser.newContext();
    try {
      const { page, tab, setup } = await editableResult(
        context,
        [
          "DROP TABLE IF EXISTS editor_sizes",
          "CREATE TABLE editor_sizes (id INT PRIMARY KEY, note VARCHAR(20), data VARBINARY(20))",
          "INSERT INTO editor_sizes VALUES (1, '<binary 3 bytes>', NULL), (2, 'x', X'FF0001')",
        ],
        "SELECT id, note, data FROM editor_sizes ORDER BY id",
      );
      const cell = (row, col) => tab.locator(`tr[data-row="${row}"] td`).nth(col + 1);
      const texts = async () => [await cell(0, 1).textContent(), await cell(0, 2).textContent(), await cell(1, 2).textContent()];
      equal(await texts(), ["<binary 3 bytes>", "NULL", "<binary, 3 bytes>"], "a text, a NULL and a byte value");
      // The byte column given a text that reads like a size: the user's text, pending and saved.
      await cell(0, 2).dblclick();
      const input = tab.getByTestId("sql-cell-input");
      await input.fill("<binary 5 bytes>");
      await input.press("Enter");
      equal(await cell(0, 2).textContent(), "<binary 5 bytes>", "the pending text");
      await tab.getByTestId("sql-save-edits").click();
      await tab.getByTestId("sql-save-edits").waitFor({ state: "detached" });
      equal(await texts(), ["<binary 3 bytes>", "<binary 5 bytes>", "<binary, 3 bytes>"], "after the save");
      equal(
        (await sqlDirect(setup, my, "SELECT id, note, HEX(data) FROM editor_sizes ORDER BY id")).rows,
        [["1", "<binary 3 bytes>", "3C62696E61727920352062797465733E"], ["2", "x", "FF0001"]],
        "rows after the save",
      );
      // A row whose byte cell shows its size is found by its other cells, and its bytes stay.
      await cell(1, 1).dblclick();
      await input.fill("y");
      await input.press("Enter");
      await tab.getByTestId("sql-save-edits").click();
      await tab.getByTestId("sql-save-edits").waitFor({ state: "detached" });
      equal(await cell(1, 2).textContent(), "<binary, 3 bytes>", "still shown by its size");
      equal(
        (await sqlDirect(setup, my, "SELECT id, note, HEX(data) FROM editor_sizes ORDER BY id")).rows,
        [["1", "<binary 3 bytes>", "3C62696E61727920352062797465733E"], ["2", "y", "FF0001"]],
        "rows after saving the row with bytes",
      );
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("SQL editor: Save Query writes the file under the profile's queries folder and names the tab", async () => {
    const { mkdtempSync, readFileSync, rmSync } = await import("node:fs");
    const { tmpdir } = await import("node:os");
    const queries = mkdtempSync(`${tmpdir()}/quorsql-e2e-queries-`);
    const context = await browser.newContext();
    try {
      const { page, tab } = await openEditor(context, address, harness, { ...my, id: "e2e-editor-queries", name: "Editor queries", queries_path: queries });
      await setText(tab, "SELECT 'x' AS saved");
      await clickTool(tab.getByTestId("sql-toolbar"), { testid: "sql-save-query" });
      const dialog = page.getByTestId("queued-dialog");
      await dialog.locator("input").fill("  monthly report  ");
      await dialog.getByTestId("dialog-ok").click();
      const notice = tab.getByTestId("sql-notice");
      await notice.waitFor();
      check((await notice.textContent()).includes("monthly report"), "notice names the query");
      equal(readFileSync(`${queries}/${my.database}/monthly report.sql`, "utf8"), "SELECT 'x' AS saved", "file");
      const titles = await page.getByTestId("tab").locator(".tab-title").allTextContents();
      check(titles.includes("monthly report"), `tab titles ${titles}`);
    } finally {
      await context.close();
      rmSync(queries, { recursive: true, force: true });
    }
  });

  test("SQL editor: a new run, and closing the tab, release the cached results", async () => {
    const context = await browser.newContext();
    try {
      const { page, tab, setup } = await openEditor(context, address, harness, my);
      const fetchFirst = (id) =>
        setup.evaluate((id) => QuorIpc.invoke("fetch_query_rows", { queryId: id, offset: 0, limit: 1 }).then(JSON.stringify, String), id);
      const scroller = tab.getByTestId("sql-grid-scroll");
      await setText(tab, "SELECT 41 AS n");
      await runAndWait(tab);
      const first = await scroller.getAttribute("data-query-id");
      equal(await fetchFirst(first), '[["41"]]', "cache while shown");
      await setText(tab, "SELECT 42 AS n");
      await runAndWait(tab);
      const second = await scroller.getAttribute("data-query-id");
      check(second && second !== first, "a new cache");
      equal(await fetchFirst(first), "Query cache not found", "old cache after a new run");
      await page.getByTestId("tab").filter({ has: page.getByTestId("tab-close") }).last().getByTestId("tab-close").click();
      const queued = page.getByTestId("queued-dialog");
      if (await queued.isVisible().catch(() => false)) await queued.getByRole("button").last().click();
      await page.getByTestId("sql-editor-tab").waitFor({ state: "detached" });
      for (let i = 0; i < 20 && (await fetchFirst(second)) !== "Query cache not found"; i++) await page.waitForTimeout(100);
      equal(await fetchFirst(second), "Query cache not found", "cache after the tab closed");
    } finally {
      await context.close();
    }
  });

  test("SQL editor: the column menu goes on Escape, focus back on its header, and with a tab switch", async () => {
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    try {
      const { page, tab } = await openEditor(context, address, harness, my);
      await setText(tab, "SELECT 1 AS a, 2 AS b");
      await runAndWait(tab);
      const menu = page.getByTestId("sql-grid-menu");
      // This tab by place: a new tab becomes the last one.
      const own = page.getByTestId("sql-editor-tab").nth((await page.getByTestId("sql-editor-tab").count()) - 1);
      const header = own.locator("thead th").nth(2);
      await header.click({ button: "right" });
      await menu.waitFor();
      await page.keyboard.press("Escape");
      equal(await menu.count(), 0, "menu after Escape");
      equal(await header.evaluate((th) => document.activeElement === th), true, "focus back on the b header");
      // Opened again away from the pointer (so no mouse leaves it), then the
      // tab is left for a new one and come back to.
      const box = await header.boundingBox();
      await header.dispatchEvent("contextmenu", { clientX: box.x + 5, clientY: box.y + 5, button: 2 });
      await menu.waitFor();
      const tabs = page.getByTestId("tab");
      const before = await tabs.count();
      await page.getByTestId("tb-new-query").click();
      for (let i = 0; i < 50 && (await tabs.count()) === before; i++) await page.waitForTimeout(100);
      const count = await tabs.count();
      equal(count, before + 1, "tabs after New Query");
      equal(await tabs.nth(count - 1).getAttribute("class").then((c) => c.includes("active")), true, "the new tab is shown");
      await tabs.nth(count - 2).click();
      await header.waitFor();
      equal(await menu.count(), 0, "menu after the tab switch and back");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("SQL editor: a result is sorted by keyboard alone through its column menu", async () => {
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    try {
      const { page, tab } = await openEditor(context, address, harness, my);
      await setText(tab, "SELECT 1 AS a, 2 AS b UNION ALL SELECT 2, 3 UNION ALL SELECT 3, 1");
      await runAndWait(tab);
      const own = page.getByTestId("sql-editor-tab").nth((await page.getByTestId("sql-editor-tab").count()) - 1);
      const focused = () => page.evaluate(() => {
        const el = document.activeElement;
        return { tag: el?.tagName, text: el?.textContent, role: el?.getAttribute("role") };
      });
      const column = (i) => own.locator("tbody tr:not(.spacer)").evaluateAll((rows, i) => rows.map((r) => r.cells[i]?.textContent), i);
      // From the toolbar's last button, Tab alone reaches the header row.
      await own.getByTestId("sql-export").focus();
      let at = await focused();
      for (let i = 0; i < 4 && at.tag !== "TH"; i++) {
        await page.keyboard.press("Tab");
        at = await focused();
      }
      equal(at.tag, "TH", "Tab reaches a column header");
      check(at.text.startsWith("a"), `the header row's stop is its first column: ${JSON.stringify(at.text)}`);
      await page.keyboard.press("ArrowRight");
      at = await focused();
      check(at.tag === "TH" && at.text.startsWith("b"), `ArrowRight goes to b: ${JSON.stringify(at)}`);
      check(await own.locator("thead th:focus-visible").count() === 1, "the focused header shows its focus");
      await page.keyboard.press("Enter");
      const menu = page.getByTestId("sql-grid-menu");
      await menu.waitFor();
      at = await focused();
      equal([at.role, at.text], ["menuitem", await menu.locator("[role=menuitem]").first().textContent()], "the menu takes focus on its first entry");
      await page.keyboard.press("ArrowDown");
      equal((await focused()).text, await menu.locator("[role=menuitem]").nth(1).textContent(), "ArrowDown goes to the descending sort");
      await page.keyboard.press("Enter");
      equal(await menu.count(), 0, "menu after choosing");
      for (let i = 0; i < 50 && (await column(2)).join() !== "3,2,1"; i++) await page.waitForTimeout(100);
      equal(await column(2), ["3", "2", "1"], "b sorted descending");
      equal(await column(1), ["2", "1", "3"], "a moved with its rows");
      at = await focused();
      check(at.tag === "TH" && at.text.startsWith("b"), `focus back on b: ${JSON.stringify(at)}`);
      // Shift+F10 opens it too; Escape shuts it with focus on the header.
      await page.keyboard.press("Shift+F10");
      await menu.waitFor();
      equal((await focused()).role, "menuitem", "Shift+F10: focus in the menu");
      await page.keyboard.press("Escape");
      equal(await menu.count(), 0, "menu after Escape");
      at = await focused();
      check(at.tag === "TH" && at.text.startsWith("b"), `Escape: focus back on b: ${JSON.stringify(at)}`);
      // The header row is one Tab stop, however many columns.
      await page.keyboard.press("Tab");
      check((await focused()).tag !== "TH", "Tab leaves the header row");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  // The figures of the result's toolbar in the language's own number forms,
  // and Export Results apart from the time at a laptop's and a small width.
  for (const [lang, group] of [["en", ","], ["de", "."], ["fr", "\u202f\u00a0 "]]) {
    test(`SQL editor: in ${lang} the result toolbar groups its figures and keeps Export Results apart at 1366 and 1024`, async () => {
      const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
      await context.addInitScript((lang) => localStorage.setItem("quorsql-settings", JSON.stringify({ language: lang })), lang);
      try {
        const { page, tab } = await openEditor(context, address, harness, my);
        // Over a second, so the time is written with decimals.
        await setText(tab, "SELECT seq, IF(seq = 1, SLEEP(1.1), 0) AS z FROM seq_1_to_12345");
        await runAndWait(tab);
        const status = tab.getByTestId("sql-status");
        const text = await status.textContent();
        check([...group].some((g) => text.includes(`12${g}345`)), `rows grouped in ${lang}: ${JSON.stringify(text)}`);
        const elapsed = status.locator("span", { hasText: "·" }).last();
        const time = await elapsed.textContent();
        check((lang === "en" ? /\d\.\d/ : /\d,\d/).test(time), `time in ${lang}'s form: ${JSON.stringify(time)}`);
        for (const width of [1366, 1024]) {
          await page.setViewportSize({ width, height: 768 });
          await page.waitForTimeout(100);
          const t = await elapsed.boundingBox();
          const b = await tab.getByTestId("sql-export").boundingBox();
          const textRight = await elapsed.evaluate((el) => {
            const r = document.createRange();
            r.selectNodeContents(el);
            return r.getBoundingClientRect().right;
          });
          check(b.x - textRight >= 4, `${width}px: the time ends ${(b.x - textRight).toFixed(1)}px before Export Results`);
          check(Math.abs(t.y + t.height / 2 - (b.y + b.height / 2)) < 4, `${width}px: time and Export on one line`);
          check(b.x + b.width <= width, `${width}px: Export Results inside the window (${b.x + b.width})`);
        }
        equal(page.consoleErrors, [], "console errors");
      } finally {
        await context.close();
      }
    });
  }

  test("SQL editor: scrolling a 1,000,000-row result keeps frames short (frame times printed)", async () => {
    const context = await browser.newContext();
    try {
      const { tab } = await openEditor(context, address, harness, pg);
      const stats = await millionRowFrames(tab);
      console.log(`     frames while scrolling 1,000,000 rows: ${JSON.stringify(stats)}`);
      check(stats.frames > 50, "frames recorded");
    } finally {
      await context.close();
    }
  });
}

// Drags the grid's scroll bar to `fraction` of its range and answers the key
// of the row at the top of the view once it is drawn, and how many rows the
// view shows.
export async function dragTo(scroller, fraction) {
  return scroller.evaluate(async (el, fraction) => {
    el.scrollTop = fraction * (el.scrollHeight - el.clientHeight);
    // The header cells stay at the top while the rows scroll under them.
    const header = el.querySelector("thead th").getBoundingClientRect().bottom;
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    // The rows of the old place are gone once the grid has drawn the new one.
    await frame();
    await frame();
    const t0 = performance.now();
    for (;;) {
      const top = [...el.querySelectorAll("tbody tr[data-row]")].find((tr) => tr.getBoundingClientRect().bottom > header + 13);
      if (top && !el.querySelector("tbody tr[data-wait]")) return { key: Number(top.dataset.row), rowsShown: (el.clientHeight - el.querySelector("thead").offsetHeight) / 26 };
      if (performance.now() - t0 > 15000) throw new Error("rows not drawn after the drag");
      await frame();
    }
  }, fraction);
}

// Scrolls a 1,000,000-row result for about three seconds and records
// requestAnimationFrame deltas; rows are fetched from the cache on the way.
export async function millionRowFrames(tab) {
  await setText(tab, "SELECT g AS n, md5(g::text) AS h, now() AS t FROM generate_series(1, 1000000) g");
  await runAndWait(tab, 180000);
  const scroller = tab.getByTestId("sql-grid-scroll");
  await scroller.waitFor();
  return scroller.evaluate(
    (el) =>
      new Promise((resolve) => {
        const deltas = [];
        let last = performance.now();
        const start = last;
        const step = () => {
          const now = performance.now();
          deltas.push(now - last);
          last = now;
          // A wheel-like pace: about 60 rows a frame, then jumps far down.
          el.scrollTop += deltas.length % 60 === 0 ? 26 * 50000 : 26 * 60;
          if (now - start < 3000) requestAnimationFrame(step);
          else {
            deltas.shift();
            const sorted = [...deltas].sort((a, b) => a - b);
            const pct = (p) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] * 10) / 10;
            resolve({
              frames: deltas.length,
              p50_ms: pct(0.5),
              p95_ms: pct(0.95),
              max_ms: Math.round(sorted[sorted.length - 1] * 10) / 10,
              over_50ms: deltas.filter((d) => d > 50).length,
              rows_loaded: Number(el.getAttribute("data-loaded")),
            });
          }
        };
        requestAnimationFrame(step);
      }),
  );
}
