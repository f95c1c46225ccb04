// Browser tests of what a user meets across the screens: which server a tab
// is on, work kept and asked about before it is lost, grid saving and column
// widths, and errors in the server's words. Against the real program and
// the MariaDB, PostgreSQL and SQLite engines; screenshots go to the run's
// shot folder. Registered by browser_test.mjs.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openEditor, runAndWait, servers, setText, sqlDirect } from "./editor_test.mjs";
import { clickTool, openWorkspace, startScreen } from "./pages.mjs";
import { menuPick } from "./treemenu_test.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const conns = servers();
  if (!conns.mariadb || !conns.postgres) {
    if (process.env.CI === "true") {
      test("feedback tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST / QUORSQL_TEST_PG_HOST are not set");
      });
    } else {
      console.log("skip feedback tests: source the env file of scripts/testenv to run them");
    }
    return;
  }
  const tag = `fb${Date.now().toString(36)}`;
  const my = { ...conns.mariadb, id: `${tag}-my`, name: `${tag} Shop MariaDB` };
  const pg = { ...conns.postgres, id: `${tag}-pg`, name: `${tag} Reports PG` };
  const lite = { id: `${tag}-lite`, name: `${tag} Local SQLite`, db_type: "sqlite", host: path.join(work, `${tag}.db`), port: 0, username: "", database: "main" };
  const shots = process.env.QUORSQL_E2E_SHOTS || work;
  mkdirSync(shots, { recursive: true });
  const shot = (page, name) => page.screenshot({ path: path.join(shots, `feedback-${name}.png`) });
  const save = (h, c) => h.evaluate((c) => QuorIpc.invoke("save_connection", { conn: c }), c);
  const statusName = (page) => page.getByTestId("status-conn-name").textContent();

  test("feedback: status bar and tab prefixes follow each tab's server; results survive the connection manager", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const { page, tab, setup } = await openEditor(context, address, harness, my);
      await save(setup, pg);
      await setText(tab, "SELECT 41 + 1 AS answer");
      await runAndWait(tab);
      equal(await statusName(page), my.name, "status bar on the MariaDB tab");
      // One server: no prefixes; the tooltip names server and database.
      equal(await page.getByTestId("tab-server").count(), 0, "prefixes with one server");
      const tip = await page.getByTestId("tab").first().getAttribute("title");
      check(tip.includes(`${my.name} (${my.host}:${my.port})`) && tip.includes(my.database), `tooltip: ${tip}`);

      // To the manager and back through another profile.
      await page.getByTestId("tb-connections").click();
      await page.getByTestId("conn-card").filter({ hasText: pg.name }).click();
      await page.getByTestId("workspace").waitFor();
      // The tab bar's "+" opens on the profile just opened.
      await page.locator(".tab-actions .tab-action-btn").first().click();
      equal(await page.getByTestId("tab").count(), 2, "tabs after coming back");
      equal(await statusName(page), pg.name, "status bar on the PostgreSQL tab");
      equal(await page.getByTestId("tab-server").allTextContents(), [my.name, pg.name], "tab prefixes");

      // The first tab is the MariaDB one again, its result still there.
      await page.getByTestId("tab").first().click();
      equal(await statusName(page), my.name, "status bar follows the active tab");
      const first = page.getByTestId("sql-editor-tab").first();
      equal(await first.getByTestId("sql-grid").locator("tbody td:not(.rownum)").first().textContent(), "42", "result kept");
      await page.getByTestId("status-conn").filter({ hasText: "ms" }).waitFor({ timeout: 10000 });
      await shot(page, "servers");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("feedback: a reload asks while SQL is unsaved or grid edits are pending, and not otherwise", async () => {
    const context = await browser.newContext();
    try {
      const { page, tab, setup } = await openEditor(context, address, harness, my);
      await sqlDirect(setup, my, `DROP TABLE IF EXISTS ${tag}_edit`);
      await sqlDirect(setup, my, `CREATE TABLE ${tag}_edit (id INT PRIMARY KEY, name VARCHAR(20))`);
      await sqlDirect(setup, my, `INSERT INTO ${tag}_edit VALUES (1, 'one')`);
      const asked = [];
      page.on("dialog", (d) => {
        asked.push(d.type());
        void d.dismiss();
      });
      const tryClose = async () => {
        const before = asked.length;
        await page.close({ runBeforeUnload: true });
        await new Promise((r) => setTimeout(r, 500));
        return asked.length > before;
      };
      // Typed SQL: the close is held by the question.
      await setText(tab, `SELECT * FROM ${tag}_edit`);
      check(await tryClose(), "no question with unsaved SQL");
      check(!page.isClosed(), "the page closed with unsaved SQL");
      equal(asked, ["beforeunload"], "dialogs");

      // Saved SQL but a pending grid edit: asked again.
      await runAndWait(tab);
      await tab.getByTestId("sql-grid").locator("tbody tr[data-row='0'] td").nth(2).dblclick();
      await tab.getByTestId("sql-cell-input").fill("uno");
      await tab.getByTestId("sql-cell-input").press("Enter");
      // Ctrl+S from the grid writes the edit and ends the pending state.
      await tab.getByTestId("sql-grid").locator("tbody tr[data-row='0'] td").nth(1).click();
      await page.keyboard.press("Control+s");
      await tab.getByTestId("sql-save-edits").waitFor({ state: "detached", timeout: 10000 });
      equal((await sqlDirect(setup, my, `SELECT name FROM ${tag}_edit`)).rows, [["uno"]], "saved by Ctrl+S");
      await shot(page, "ctrl-s-result-grid");
      await tab.getByTestId("sql-grid").locator("tbody tr[data-row='0'] td").nth(2).dblclick();
      await tab.getByTestId("sql-cell-input").fill("eins");
      await tab.getByTestId("sql-cell-input").press("Enter");
      // The text counts as saved once saved as a query: only the edit is left.
      await clickTool(page.getByTestId("sql-toolbar"), { testid: "sql-save-query" });
      await page.getByTestId("queued-dialog").locator("input").fill(`${tag} query`);
      await page.getByTestId("dialog-ok").click();
      await page.getByTestId("sql-notice").waitFor();
      check(await tryClose(), "no question with a pending grid edit");
      check(!page.isClosed(), "the page closed with a pending edit");

      await page.getByRole("button", { name: /discard|odbaci/i }).first().click();
      check(!(await tryClose()), "asked with nothing unsaved");
      check(page.isClosed(), "the page stayed open with nothing unsaved");
    } finally {
      await context.close();
    }
  });

  test("feedback: SQLite table grid: dates whole at the start, a double-click fits a column, Ctrl+S saves", async () => {
    rmSync(lite.host, { force: true });
    writeFileSync(lite.host, "");
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    for (const s of [
      "CREATE TABLE events (id INTEGER PRIMARY KEY, created_at DATETIME, note TEXT)",
      "INSERT INTO events VALUES (1, '2024-01-05 10:11:12.123456', 'a note long enough to be cut at the start, because it runs on and on and on past every limit')",
      "INSERT INTO events VALUES (2, '2024-02-29 23:59:59.000001', 'short')",
    ])
      await sqlDirect(h, lite, s);
    await save(h, lite);
    await own.close();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const page = await openWorkspace(context, address, lite.name);
      const tree = page.getByTestId("database-tree");
      const row = (label) => tree.getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText(label, { exact: true }) }).first();
      // The profile's tree shows "main" closed unless it was left open.
      await row("main").waitFor({ timeout: 10000 });
      await row("events").waitFor({ timeout: 1500 }).catch(async () => {
        await row("main").click();
        await row("events").waitFor({ timeout: 10000 });
      });
      await row("events").click();
      const grid = page.getByTestId("table-data").last();
      const cell = (r, c) => grid.locator(".grid-table tbody tr").filter({ has: page.locator("td.grid-cell") }).nth(r).locator(`td.grid-cell[data-col="${c}"]`);
      await cell(0, 1).waitFor({ timeout: 10000 });
      const cut = (loc) => loc.evaluate((td) => td.scrollWidth > td.clientWidth);
      equal(await cut(cell(0, 1)), false, "the date is cut");
      check(await cut(cell(0, 2)), "the long note starts whole (the start width has a limit)");
      const width = (c) => grid.locator(`th[data-col="${c}"]`).evaluate((th) => th.getBoundingClientRect().width);
      const before = await width(2);
      await grid.getByTestId("grid-resize-2").dblclick();
      await page.waitForTimeout(100);
      const after = await width(2);
      check(after > before && !(await cut(cell(0, 2))), `fit: ${before} → ${after}`);
      await shot(page, "grid-widths");

      // Ctrl+S while the cell editor is open writes the typed value.
      await cell(1, 2).dblclick();
      await grid.getByTestId("grid-editor").fill("changed by ctrl-s");
      await page.keyboard.press("Control+s");
      const check2 = await browser.newContext({ bypassCSP: true });
      const h2 = await harness(check2);
      const deadline = Date.now() + 10000;
      let got;
      while (Date.now() < deadline) {
        got = (await sqlDirect(h2, lite, "SELECT note FROM events WHERE id = 2")).rows;
        if (got[0][0] === "changed by ctrl-s") break;
        await page.waitForTimeout(200);
      }
      await check2.close();
      equal(got, [["changed by ctrl-s"]], "saved by Ctrl+S");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("feedback: the result grid's sticky header hides the rows scrolled under it", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const { page, tab } = await openEditor(context, address, harness, pg);
      // Dimmed cells (a join's other table) once painted over the header.
      await setText(tab, "SELECT a.g, b.g AS other FROM generate_series(1, 300) a(g) JOIN generate_series(1, 300) b(g) ON a.g = b.g");
      await runAndWait(tab);
      const scroll = tab.getByTestId("sql-grid-scroll");
      await scroll.evaluate((el) => (el.scrollTop = 26 * 40 + 7));
      await page.waitForTimeout(200);
      const hit = await tab.getByTestId("sql-grid").evaluate((table) => {
        const heads = [...table.querySelectorAll("thead th")];
        return heads.map((th) => {
          const r = th.getBoundingClientRect();
          const el = document.elementFromPoint(r.left + r.width / 2, r.top + r.height - 3);
          return !!el && th.contains(el);
        });
      });
      equal(hit, hit.map(() => true), "header cells on top");
      await shot(page, "sticky-header");
    } finally {
      await context.close();
    }
  });

  test("feedback: PostgreSQL errors show the server's text with DETAIL, HINT and the marked position", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const { page, tab, setup } = await openEditor(context, address, harness, pg);
      await sqlDirect(setup, pg, `DROP TABLE IF EXISTS ${tag}_pk`);
      await sqlDirect(setup, pg, `CREATE TABLE ${tag}_pk (k int PRIMARY KEY, name text)`);
      await setText(tab, `SELECT 1;\nSELECT nope FROM ${tag}_pk;\nINSERT INTO ${tag}_pk VALUES (1, 'a'), (1, 'b');`);
      await runAndWait(tab);
      await tab.getByTestId("sql-entry-2").click();
      const err = await tab.getByTestId("sql-error").textContent();
      check(!err.includes("error returned from database"), `generic lead-in: ${err}`);
      check(err.includes('column "nope" does not exist') && !err.includes("POSITION"), `error: ${err}`);
      equal(await tab.getByTestId("sql-error-at").textContent(), "\nLine 2, column 8", "place");
      equal(await tab.locator(".cm-sql-error-mark").allTextContents(), ["nope"], "marked word");
      await shot(page, "pg-error-position");
      await tab.getByTestId("sql-entry-3").click();
      const dup = await tab.getByTestId("sql-error").textContent();
      check(dup.includes(`duplicate key value violates unique constraint "${tag}_pk_pkey"\nDETAIL: Key (k)=(1) already exists.`), `detail: ${dup}`);
      await setText(tab, "SELECT length(1, 2, 3)");
      await runAndWait(tab);
      const hint = await tab.getByTestId("sql-error").textContent();
      check(hint.includes("\nHINT: No function matches"), `hint: ${hint}`);
      equal(await tab.locator(".cm-sql-error-mark").allTextContents(), ["length"], "marked function");
      // Typing clears the mark.
      await tab.locator(".cm-content").click();
      await page.keyboard.press("End");
      await page.keyboard.type(" ");
      equal(await tab.locator(".cm-sql-error-mark").count(), 0, "mark after typing");
    } finally {
      await context.close();
    }
  });

  test("feedback: a Stop the user asked for shows as stopped, not as an error (MariaDB)", async () => {
    const context = await browser.newContext();
    try {
      const { page, tab } = await openEditor(context, address, harness, my);
      await setText(tab, "SELECT SLEEP(30)");
      await tab.getByTestId("sql-run").click();
      await page.waitForTimeout(800);
      await tab.getByTestId("sql-stop").click();
      await tab.getByTestId("sql-running").waitFor({ state: "detached", timeout: 15000 });
      const stopped = await tab.getByTestId("sql-stopped").textContent();
      check(stopped.includes("Stopped at your request") && stopped.includes("SLEEP(30)"), `stopped: ${stopped}`);
      equal(await tab.getByTestId("sql-error").count(), 0, "red error block");
      await shot(page, "stopped");
    } finally {
      await context.close();
    }
  });

  test("feedback: connection manager: refused port named on the card, engine defaults, named delete, Escape closes menus", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      // Port 1 on loopback: nothing listens, the system refuses at once.
      const refused = { ...my, id: `${tag}-refused`, name: `${tag} Nobody home`, port: 1 };
      await save(h, refused);
      await own.close();
      const page = await startScreen(context, address);
      const card = page.getByTestId("conn-card").filter({ hasText: refused.name });
      await card.getByTestId("card-test").click();
      const reason = await card.getByTestId("card-test-reason").textContent({ timeout: 15000 });
      check(reason.startsWith(`The server at ${refused.host}:1 refused the connection`), `reason: ${reason}`);
      check(!reason.includes("error returned from database"), `reason: ${reason}`);
      await shot(page, "card-refused");

      // The editor: engines bring their own host, port and user.
      await page.getByTestId("new-connection").click();
      const editor = page.getByTestId("connection-editor");
      await editor.locator("[data-engine=sqlite]").click();
      equal(await editor.getByTestId("conn-sqlite-path").inputValue(), "", "SQLite file");
      await editor.locator("[data-engine=postgres]").click();
      equal(
        [await editor.getByTestId("conn-host").inputValue(), await editor.getByTestId("conn-port").inputValue(), await editor.getByTestId("conn-user").inputValue()],
        ["localhost", "5432", "postgres"],
        "PostgreSQL defaults",
      );
      await editor.getByTestId("conn-host").fill("db.example");
      await editor.locator("[data-engine=mariadb]").click();
      equal([await editor.getByTestId("conn-host").inputValue(), await editor.getByTestId("conn-user").inputValue()], ["db.example", "root"], "typed host kept");
      await editor.getByRole("button", { name: "Cancel" }).click();

      // The delete question names the profile.
      await card.getByTestId("card-delete").click();
      check((await page.getByTestId("queued-dialog").textContent()).includes(`Delete the connection “${refused.name}”?`), "delete text");
      await page.keyboard.press("Escape");

      // Escape closes the settings dialog and the tree's menu.
      await page.getByTestId("conn-card").filter({ hasText: refused.name }).click();
      await page.getByTestId("workspace").waitFor();
      await page.getByTestId("tb-settings").click();
      await page.getByTestId("settings-dialog").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("settings-dialog").waitFor({ state: "detached", timeout: 3000 });
      const root = page.getByTestId("database-tree").getByTestId("tree-row").first();
      await root.click({ button: "right" });
      await page.getByTestId("tree-menu").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("tree-menu").waitFor({ state: "detached", timeout: 3000 });
    } finally {
      await context.close();
    }
  });

  test("feedback: in browser mode without file dialogs, Browse says so and every file task takes a typed path", async () => {
    const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
    const binary = path.join(process.env.QUORSQL_BUILD_DIR || path.join(root, "build"), "src", "app", "quorsql");
    const home = mkdtempSync(path.join(work, "nodialog-"));
    // The program as a user starts it in browser mode: no scripted dialogs.
    const env = { ...process.env, QUORSQL_SHELL: "browser", XDG_DATA_HOME: home };
    for (const k of ["DISPLAY", "WAYLAND_DISPLAY", "QUORSQL_SHELL_DIALOGS", "QUORSQL_SHELL_TEST_EVENTS"]) delete env[k];
    const program = spawn(binary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    try {
      const own = await new Promise((resolve, reject) => {
        let out = "";
        program.stdout.on("data", (d) => {
          out += d;
          const m = /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+/.exec(out);
          if (m) resolve(m[0]);
        });
        program.on("exit", (code) => reject(new Error(`program ended with ${code}`)));
        setTimeout(() => reject(new Error("no address")), 10000);
      });
      const context = await browser.newContext();
      try {
        const page = await startScreen(context, own);
        await page.getByTestId("new-connection").click();
        const editor = page.getByTestId("connection-editor");
        await editor.locator("[data-engine=sqlite]").click();
        await editor.getByTestId("conn-sqlite-path-browse").click();
        const said = await editor.getByTestId("path-field-failure").textContent({ timeout: 5000 });
        equal(said, "File dialogs exist only in the desktop window. Type the path into the field.", "message");
        await shot(page, "no-file-dialog");

        // Each task asks for the path where the dialog would have opened.
        const typePath = async (file) => {
          const ask = page.getByTestId("queued-dialog");
          await ask.waitFor({ timeout: 5000 });
          check((await ask.innerText()).includes("Type the file's full path"), await ask.innerText());
          await ask.locator("input").fill(file);
          await ask.getByTestId("dialog-ok").click();
        };
        const written = async (file, what) => {
          for (let i = 0; i < 100 && !existsSync(file); i++) await page.waitForTimeout(100);
          check(existsSync(file), `${typeof what === "function" ? await what() : what}: nothing written to ${file}`);
          return readFileSync(file, "utf8");
        };
        await editor.locator("[data-engine=mariadb]").click();
        await editor.locator(".modal-tab[data-tab=http]").click();
        await editor.getByTestId("http-enable").check();
        await editor.getByTestId("http-download").click();
        await typePath(path.join(home, "tunnel.php"));
        check((await written(path.join(home, "tunnel.php"), "tunnel script")).includes("<?php"), "a PHP script");
        await editor.locator(".modal-tab[data-tab=basic]").click();
        await editor.locator("[data-engine=sqlite]").click();
        const db = path.join(home, "typed.db");
        writeFileSync(db, "");
        await editor.getByTestId("conn-name").fill("Typed paths");
        await editor.getByTestId("conn-sqlite-path").fill(db);
        await editor.getByTestId("editor-save").click();
        await page.getByTestId("conn-card").filter({ hasText: "Typed paths" }).click();
        await page.getByTestId("workspace").waitFor();

        await page.getByTestId("menu-bar").locator(".menu-item", { hasText: "File" }).first().click();
        await page.locator(".menu-drop [role^=menuitem]", { hasText: "Export connections" }).first().click();
        const transfer = page.getByTestId("conn-transfer-dialog");
        await transfer.getByTestId("conn-pass").fill("secret words");
        await transfer.getByTestId("conn-pass-confirm").fill("secret words");
        await transfer.getByTestId("conn-transfer-submit").click();
        await typePath(path.join(home, "profiles.enc"));
        await transfer.getByTestId("conn-transfer-result").filter({ hasText: "profiles.enc" }).waitFor();
        check((await written(path.join(home, "profiles.enc"), "export")).includes('"nonce"'), "an export file");
        await transfer.getByRole("button", { name: "Close" }).click();

        const tree = page.getByTestId("database-tree");
        const dbRow = tree.locator("[data-testid=tree-row].tree-database").first();
        if (!(await dbRow.isVisible())) await tree.getByTestId("tree-row").first().click();
        await dbRow.waitFor();
        const pick = (action) => menuPick(page, dbRow, action);
        const script = path.join(home, "typed script.sql");
        writeFileSync(script, "CREATE TABLE typed_t (id INTEGER PRIMARY KEY);\n");
        await pick("executeSql");
        await typePath(script);
        const run = page.getByTestId("runsql-dialog");
        check((await run.innerText()).includes("typed script.sql"), "the run dialog names the typed file");
        await run.getByTestId("runsql-run").click();
        await run.getByTestId("runsql-status").filter({ hasText: "Done" }).waitFor({ timeout: 10000 });
        const outcome = await run.getByTestId("runsql-outcome").innerText();
        check(outcome.startsWith("✓"), `the typed script ran: ${outcome}`);
        await run.getByTestId("runsql-close").click();
        await pick("dump:structure");
        await typePath(path.join(home, "dump.sql"));
        const dumped = await written(path.join(home, "dump.sql"), async () => `tree dump (${(await page.locator(".tree-banner").allInnerTexts().catch(() => [])).join(" | ")})`);
        check(dumped.includes("typed_t"), "the dump holds the table");
        await pick("backup");
        await page.getByTestId("br-mode-restore").click();
        await page.getByTestId("br-pick-file").click();
        await typePath(script);
        equal((await page.getByTestId("br-file-name").innerText()).trim(), "typed script.sql", "restore file");
      } finally {
        await context.close();
      }
    } finally {
      program.kill("SIGTERM");
    }
  });
}
