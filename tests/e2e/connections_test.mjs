// Browser tests of the connection manager and the database tree against the
// real program and the MariaDB and PostgreSQL servers of scripts/testenv:
// profiles built in the editor, the tree on each engine, the filter, a save
// the data folder refuses, and context-menu actions. Registered by
// browser_test.mjs; the tree helpers are also used by bench/sidebar.
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { clickTool, serverProfiles, startScreen } from "./pages.mjs";

export async function fillEditor(page, p) {
  await page.getByTestId("new-connection").click();
  const editor = page.getByTestId("connection-editor");
  await editor.locator(`[data-engine=${p.db_type}]`).click();
  await editor.getByTestId("conn-name").fill(p.name);
  if (p.db_type === "sqlite") {
    await editor.getByTestId("conn-sqlite-path").fill(p.host);
  } else {
    await editor.getByTestId("conn-host").fill(p.host);
    await editor.getByTestId("conn-port").fill(String(p.port));
    await editor.getByTestId("conn-user").fill(p.username);
    await editor.getByTestId("conn-password").fill(p.password);
  }
  return editor;
}

// Runs the editor's test and answers the line's class and text.
export async function editorTest(editor) {
  await editor.getByTestId("editor-test").click();
  const line = editor.getByTestId("editor-test-result");
  await editor.page().waitForFunction(
    () => {
      const el = document.querySelector("[data-testid=editor-test-result]");
      return el && !el.querySelector(".icon-spin");
    },
    null,
    { timeout: 20000 },
  );
  return { cls: await line.getAttribute("class"), text: (await line.textContent()).trim() };
}

export async function saveEditor(editor) {
  await editor.getByTestId("editor-save").click();
  await editor.waitFor({ state: "detached", timeout: 10000 });
}

export const treeRow = (page, nodeId) => page.locator(`[data-testid=database-tree] [data-node-id="${nodeId}"]`);

// The id of the profile whose connection row is labelled `name`.
export async function connIdOf(page, name) {
  const row = page.getByTestId("database-tree").locator(".tree-connection").filter({ has: page.locator(".tree-label", { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }) });
  await row.first().waitFor({ timeout: 10000 });
  return (await row.first().getAttribute("data-node-id")).slice("conn::".length);
}

// Clicks a collapsed connection or database row and waits for its children.
export async function expand(page, nodeId) {
  const row = treeRow(page, nodeId);
  await row.waitFor({ timeout: 15000 });
  await row.click();
  await page.waitForFunction(
    (id) => {
      const r = document.querySelector(`[data-testid=database-tree] [data-node-id="${CSS.escape(id)}"]`);
      return r && r.querySelector(".tree-arrow")?.textContent === "▼" && !r.querySelector(".icon-spin");
    },
    nodeId,
    { timeout: 20000 },
  );
}

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true") {
      test("connection manager tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST / QUORSQL_TEST_PG_HOST are not set");
      });
    } else {
      console.log("skip connection manager tests: source the env file of scripts/testenv to run them");
    }
    return;
  }
  // The tests run in order: the first saves the profiles and tables the
  // others open. Names are unique to this run, so leftovers never match.
  const tag = `cm${Date.now().toString(36)}`;
  const dbFile = path.join(work, `${tag}.db`);
  const profiles = {
    mariadb: { ...servers.mariadb, name: `${tag} MariaDB` },
    postgres: { ...servers.postgres, name: `${tag} PostgreSQL` },
    sqlite: { db_type: "sqlite", host: dbFile, name: `${tag} SQLite`, database: "main" },
  };
  const orders = `${tag}_orders`;
  const items = `${tag}_items`;
  const connIds = {};

  // Direct SQL through the channel from a page with the ipc module.
  async function sql(page, p, text) {
    const conn = { id: `${tag}-setup-${p.db_type}`, name: "setup", port: 0, username: "", password: "", ...p };
    return page.evaluate(([conn, text]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql: text }), [conn, text]);
  }
  // Polls until `read` answers `expected` (an action's end is not drawn).
  async function eventually(what, read, expected, ms = 10000) {
    const until = Date.now() + ms;
    let got;
    while (Date.now() < until) {
      got = await read();
      if (JSON.stringify(got) === JSON.stringify(expected)) return;
      await new Promise((r) => setTimeout(r, 200));
    }
    equal(got, expected, what);
  }
  async function withSetup(fn) {
    const ctx = await browser.newContext({ bypassCSP: true });
    try {
      return await fn(await harness(ctx));
    } finally {
      await ctx.close();
    }
  }

  test("MariaDB, PostgreSQL and SQLite profiles are built in the editor, tested, saved and found after a reload", async () => {
    writeFileSync(dbFile, "");
    await withSetup(async (h) => {
      for (const p of Object.values(profiles)) {
        await sql(h, p, `CREATE TABLE ${orders} (id INT PRIMARY KEY, note VARCHAR(20))`);
        await sql(h, p, `CREATE TABLE ${items} (id INT PRIMARY KEY)`);
        await sql(h, p, `INSERT INTO ${orders} VALUES (1, 'a'), (2, 'b'), (3, 'c')`);
      }
      await sql(h, profiles.mariadb, `CREATE SEQUENCE ${tag}_seq`);
      // Fresh statistics, so MariaDB's count is the real one.
      await sql(h, profiles.mariadb, `ANALYZE TABLE ${orders}`);
    });

    const context = await browser.newContext();
    try {
      const page = await startScreen(context, address);
      // A wrong password first: the server's own refusal, as a failure line.
      const wrong = await fillEditor(page, { ...profiles.mariadb, password: "not-the-password" });
      const refused = await editorTest(wrong);
      check(refused.cls.includes("error-msg"), `refusal line class: ${refused.cls}`);
      check(refused.text.includes("1045") && refused.text.includes("Access denied"), `refusal: ${refused.text}`);
      await wrong.getByTestId("conn-password").fill(profiles.mariadb.password);
      const ok = await editorTest(wrong);
      equal(ok.text, "Connected successfully", "MariaDB test line");
      check(!ok.cls.includes("error-msg"), "MariaDB success line");
      await saveEditor(wrong);

      for (const kind of ["postgres", "sqlite"]) {
        const editor = await fillEditor(page, profiles[kind]);
        const res = await editorTest(editor);
        equal(res.text, "Connected successfully", `${kind} test line`);
        await saveEditor(editor);
      }

      await page.reload();
      await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
      for (const p of Object.values(profiles)) {
        const card = page.getByTestId("conn-card").filter({ hasText: p.name });
        await card.waitFor({ timeout: 10000 });
        const text = await card.textContent();
        const addr = p.db_type === "sqlite" ? p.host : `${p.host}:${p.port}`;
        check(text.includes(addr), `card of ${p.name} shows ${addr}: ${text}`);
      }
      // The manager's search goes through the engine label too.
      await page.getByTestId("conn-search").fill("postgre");
      const shown = await page.getByTestId("conn-card").allTextContents();
      check(shown.some((t) => t.includes(profiles.postgres.name)) && !shown.some((t) => t.includes(profiles.mariadb.name)), `search "postgre": ${shown.join(" | ")}`);
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("the manager: group chips and sections, the status line, menus by mouse and keys, F1 and the dialogs they open", async () => {
    const context = await browser.newContext();
    try {
      const page = await startScreen(context, address);
      for (const [name, tz] of [
        ["a", "-90"],
        ["b", "330"],
      ]) {
        const editor = await fillEditor(page, { ...profiles.sqlite, name: `${tag} ops ${name}` });
        await editor.getByTestId("conn-group").fill("Ops");
        await editor.getByTestId("conn-tz").fill(tz);
        await saveEditor(editor);
      }
      await page.getByTestId("conn-card").filter({ hasText: `${tag} ops b` }).waitFor();
      const cards = await page.getByTestId("conn-card").count();
      const chips = page.locator(".toolbar .chip");
      const groups = (await chips.count()) - 1;
      check(groups >= 1, "a chip per group");
      const status = await page.getByTestId("conn-status").textContent();
      check(status.startsWith(`${cards} `) && status.includes(` · ${groups} `), `status line: ${status}`);
      const heads = await page.locator(".conn-section-head").allTextContents();
      check(heads.some((t) => t.trim() === "OPS"), `section heads: ${heads}`);

      // A group chip shows its profiles only; the same chip again shows all.
      const ops = chips.filter({ hasText: "Ops" });
      await ops.click();
      equal((await page.getByTestId("conn-card").allTextContents()).map((t) => t.includes(`${tag} ops`)), [true, true], "cards of Ops");
      equal(await page.locator(".new-tile").count(), 0, "no new tile while a group is chosen");
      await ops.click();
      equal(await page.getByTestId("conn-card").count(), cards, "all cards again");

      // Menus open on a press, follow the pointer while open, close on Escape or a second press.
      const titles = page.locator(".conn-manager .menu-bar .menu-item");
      const drop = page.locator(".conn-manager .menu-drop");
      await titles.nth(0).dispatchEvent("mousedown");
      equal(await drop.count(), 1, "menu open");
      await titles.nth(2).hover();
      check((await titles.nth(2).getAttribute("class")).includes("open"), "hover moved to the third menu");
      await page.keyboard.press("Escape");
      equal(await drop.count(), 0, "closed by Escape");
      await titles.nth(1).dispatchEvent("mousedown");
      await titles.nth(1).dispatchEvent("mousedown");
      equal(await drop.count(), 0, "closed by a second press");
      // The last Help entry opens the about dialog.
      await titles.nth(2).dispatchEvent("mousedown");
      await drop.locator(".menu-entry").last().dispatchEvent("mousedown");
      await page.getByTestId("about-dialog").waitFor();
      equal(await drop.count(), 0, "choosing closes the menu");
      await page.getByTestId("about-dialog").locator(".modal-x").click();
      await page.getByTestId("about-dialog").waitFor({ state: "detached" });
      // The first Help entry opens the documentation in a browser tab of its own
      // (answered here: the test machine has no way out).
      await context.route("https://quorsql.app/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<title>docs</title>docs" }));
      const opened = context.waitForEvent("page", { timeout: 5000 });
      await titles.nth(2).dispatchEvent("mousedown");
      await drop.locator(".menu-entry").first().dispatchEvent("mousedown");
      const docs = await opened;
      await docs.waitForLoadState();
      equal(docs.url(), "https://quorsql.app/docs", "docs page");
      equal(await docs.evaluate(() => window.opener), null, "opener");
      await docs.close();
      // F1 toggles the shortcuts.
      await page.keyboard.press("F1");
      await page.getByTestId("shortcuts-dialog").waitFor();
      await page.keyboard.press("F1");
      await page.getByTestId("shortcuts-dialog").waitFor({ state: "detached" });
      await page.locator(".titlebar .titlebar-btn").click();
      await page.getByTestId("settings-dialog").waitFor();
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("a profile's group and timezone offset come back after a reload", async () => {
    const context = await browser.newContext();
    try {
      const page = await startScreen(context, address);
      const card = page.getByTestId("conn-card").filter({ hasText: `${tag} ops a` });
      await card.waitFor({ timeout: 10000 });
      const heads = await page.locator(".conn-section-head").allTextContents();
      check(heads.some((t) => t.trim() === "OPS"), `section heads after a reload: ${JSON.stringify(heads)}`);
      await card.getByTestId("card-edit").click();
      const editor = page.getByTestId("connection-editor");
      equal(await editor.getByTestId("conn-group").inputValue(), "Ops", "group");
      equal(await editor.getByTestId("conn-tz").inputValue(), "-90", "timezone offset");
      check((await editor.getByTestId("conn-tz-label").textContent()).startsWith("UTC-01:30"), "offset label");
    } finally {
      await context.close();
    }
  });

  test("the tree lists each engine's databases and the test's own tables with their row counts, and the filter keeps only matches", async () => {
    const broken = { ...servers.mariadb, id: `${tag}-broken`, name: `${tag} broken`, password: "not-the-password" };
    await withSetup((h) => h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), broken));
    const context = await browser.newContext();
    try {
      const page = await startScreen(context, address);
      // The card's test: OK or Err for three seconds, without opening the profile.
      for (const [name, mark] of [
        [profiles.mariadb.name, "OK"],
        [broken.name, "Err"],
      ]) {
        const button = page.getByTestId("conn-card").filter({ hasText: name }).getByTestId("card-test");
        await button.click();
        await page.waitForFunction(([n, m]) => [...document.querySelectorAll("[data-testid=conn-card]")].some((c) => c.textContent.includes(n) && c.querySelector("[data-testid=card-test]").textContent.trim() === m), [name, mark], { timeout: 15000 });
        await page.waitForFunction((n) => [...document.querySelectorAll("[data-testid=conn-card]")].some((c) => c.textContent.includes(n) && c.querySelector("[data-testid=card-test]").textContent.trim() === ""), name, { timeout: 6000 });
      }
      check(await page.getByTestId("connection-manager").isVisible(), "still on the manager");
      await page.getByTestId("conn-card").filter({ hasText: profiles.sqlite.name }).click();
      await page.getByTestId("workspace").waitFor();
      const databases = { mariadb: servers.mariadb.database, postgres: servers.postgres.database, sqlite: "main" };
      for (const [kind, p] of Object.entries(profiles)) {
        const id = await connIdOf(page, p.name);
        connIds[kind] = id;
        const C = `conn::${id}`;
        // The active profile opens by itself; the others on a click.
        if (kind !== "sqlite") await expand(page, C);
        else
          await page.waitForFunction((sel) => document.querySelector(sel)?.querySelector(".tree-arrow")?.textContent === "▼", `[data-node-id="${C}"]`, { timeout: 15000 });
        const dbRows = await page.locator(`[data-node-id^="${C}::"].tree-database .tree-label`).allTextContents();
        check(dbRows.includes(databases[kind]), `${kind} databases: ${dbRows.join(", ")}`);
        if (kind === "mariadb") check(dbRows.includes("information_schema") || dbRows.includes("mysql"), `MariaDB lists the server's databases: ${dbRows}`);
        const D = `${C}::${databases[kind]}`;
        await expand(page, D);
        await treeRow(page, `${D}::${orders}`).waitFor({ timeout: 10000 });
        await treeRow(page, `${D}::${items}`).waitFor();
        // The tables group is open and names its count; the counts follow the list.
        const groupLabel = await treeRow(page, `${D}::tables`).locator(".tree-label").textContent();
        check(kind === "sqlite" ? groupLabel.endsWith("(2)") : /\(\d+\)$/.test(groupLabel), `tables group label: ${groupLabel}`);
        // Views and queries always; routines everywhere but SQLite, whose routine list is refused.
        for (const g of ["views", "queries"]) check(await treeRow(page, `${D}::${g}`).isVisible(), `${kind} ${g} group`);
        equal(await treeRow(page, `${D}::functions`).count(), kind === "sqlite" ? 0 : 1, `${kind} routines group`);
        // Sequences show on the MySQL family only, and only when there are some.
        equal(await treeRow(page, `${D}::sequences`).count(), kind === "mariadb" ? 1 : 0, `${kind} sequences group`);
        // PostgreSQL counts are the statistics collector's estimate: the tree
        // must show what the back-end answers; MariaDB's table statistics are
        // marked as an estimate; SQLite counts exactly.
        const want =
          kind === "postgres"
            ? "~" + String(
                (await withSetup((h) => h.evaluate(([conn, t]) => QuorIpc.invoke("get_table_row_counts", { conn, database: conn.database, tables: [t] }), [{ id: "x", ...p, database: databases[kind] }, orders])))[orders],
              )
            : kind === "mariadb"
              ? "~3"
              : "3";
        await page.waitForFunction(([sel, want]) => document.querySelector(sel)?.querySelector(".tree-count")?.textContent === want, [`[data-node-id="${D}::${orders}"]`, want], { timeout: 15000 }).catch(async () => {
          throw new Error(`${kind}: row count of ${orders} is ${await treeRow(page, `${D}::${orders}`).locator(".tree-count").textContent().catch(() => "absent")}, want ${want}`);
        });
      }

      // A connection the server refuses: the banner names it and can close it.
      const B = `conn::${await connIdOf(page, broken.name)}`;
      await treeRow(page, B).click();
      const banner = page.getByTestId("tree-error");
      await banner.waitFor({ timeout: 15000 });
      const said = await banner.textContent();
      check(said.includes(broken.name) && said.includes("1045"), `error banner: ${said}`);
      check(!(await treeRow(page, B).locator(".icon-spin").count()), "loading ended");
      await banner.locator(".row button").click();
      await banner.waitFor({ state: "detached" });
      await page.waitForFunction((sel) => document.querySelector(sel)?.classList.contains("closed"), `[data-node-id="${B}"]`);

      const search = page.getByTestId("tree-search");
      await search.fill(` ${tag}_ORD `);
      const labels = await page.locator("[data-testid=database-tree] .tree-table .tree-label").allTextContents();
      equal(labels, [orders, orders, orders], "tables left by the filter");
      for (const kind of Object.keys(profiles)) {
        const C = `conn::${connIds[kind]}`;
        check(await treeRow(page, C).isVisible(), `${kind} connection stays`);
        check(await page.locator(`[data-node-id^="${C}::"][data-node-id$="::tables"]`).first().isVisible(), `${kind} tables group stays`);
      }
      equal(await page.locator(`[data-testid=database-tree] [data-node-id$="::${items}"]`).count(), 0, "other tables hidden");
      // Profiles of other tests that were never opened stay, so they can still be opened.
      const unopened = await page.locator("[data-testid=database-tree] .tree-connection").count();
      check(unopened >= 3, `connection rows while filtering: ${unopened}`);
      await search.fill("");
      equal(await page.locator(`[data-testid=database-tree] [data-node-id$="::${items}"]`).count(), 3, "all tables back");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("the editor's SSL and SSH settings reach the real servers; the HTTP tunnel tab turns SSH off and refuses a check without a script", async () => {
    const env = process.env;
    const context = await browser.newContext();
    try {
      const page = await startScreen(context, address);
      const editor = await fillEditor(page, { ...profiles.mariadb, name: `${tag} tls` });
      const result = async (what, ok) => {
        const r = await editorTest(editor);
        if (ok) equal(r.text, "Connected successfully", what);
        else check(r.cls.includes("error-msg") && r.text.length > 0, `${what}: ${r.cls} ${r.text}`);
        return r.text;
      };
      // TLS checked against a CA: an unrelated CA is refused, the signing CA connects.
      await editor.locator("[data-tab=ssl]").click();
      await editor.getByTestId("ssl-enable").check();
      await editor.getByTestId("ssl-mode-verify-ca").check();
      await editor.getByTestId("ssl-ca_cert").fill(env.QUORSQL_TEST_OTHER_CA_CERT);
      await result("verify-ca against another CA", false);
      await editor.getByTestId("ssl-ca_cert").fill(env.QUORSQL_TEST_CA_CERT);
      await result("verify-ca against the signing CA", true);
      await editor.getByTestId("ssl-enable").uncheck();

      // Through the SSH server, by password and by a key path pasted with quotes.
      await editor.locator("[data-tab=ssh]").click();
      await editor.getByTestId("ssh-enable").check();
      equal(await editor.getByTestId("ssh-port").inputValue(), "22", "SSH port shown by default");
      await editor.getByTestId("ssh-host").fill(env.QUORSQL_TEST_SSH_HOST);
      await editor.getByTestId("ssh-port").fill(env.QUORSQL_TEST_SSH_PORT);
      await editor.getByTestId("ssh-user").fill(env.QUORSQL_TEST_SSH_USER);
      await editor.getByTestId("ssh-password").fill("not-the-password");
      check((await result("SSH with a wrong password", false)).startsWith("SSH: "), "SSH failures carry their prefix");
      await editor.getByTestId("ssh-password").fill(env.QUORSQL_TEST_SSH_PASSWORD);
      await result("SSH by password", true);
      await editor.getByTestId("ssh-method-key").click();
      await editor.getByTestId("ssh-key-path").fill(`"${env.QUORSQL_TEST_SSH_KEY}"`);
      equal(await editor.getByTestId("ssh-key-path").inputValue(), env.QUORSQL_TEST_SSH_KEY, "quotes dropped from the key path");
      await result("SSH by key", true);

      // The HTTP tunnel excludes SSH; a check needs a URL and a key first.
      await editor.locator("[data-tab=http]").click();
      await editor.getByTestId("http-enable").check();
      await editor.locator("[data-tab=ssh]").click();
      check(!(await editor.getByTestId("ssh-enable").isChecked()), "SSH turned off by the tunnel");
      await editor.locator("[data-tab=http]").click();
      await editor.getByTestId("http-url").fill(`${env.QUORSQL_TEST_PHP_URL}/quor_test.php`);
      await editor.getByTestId("http-not-https").waitFor();
      await editor.getByTestId("http-check").click();
      const box = editor.getByTestId("http-box");
      await box.waitFor();
      check((await box.getAttribute("class")).includes("fail"), "check without a key fails");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("saved queries in the tree: a file hides the stored query of its name; Duplicate writes a new file or a new stored query", async () => {
    const folder = path.join(work, `${tag}-queries`);
    const q = { id: `${tag}-queries`, name: `${tag} queries`, db_type: "sqlite", host: dbFile, port: 0, username: "", password: "", queries_path: folder };
    await withSetup(async (h) => {
      await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), q);
      for (const [name, text] of [
        ["Report", "SELECT 1"],
        ["Report copy", "SELECT 11"],
      ])
        await h.evaluate(([queriesPath, name, sql]) => QuorIpc.invoke("save_query_file", { queriesPath, database: "main", name, sql }), [folder, name, text]);
    });
    const context = await browser.newContext();
    try {
      const page = await startScreen(context, address);
      const stored = [
        { id: "s-report", createdAt: 1, name: "Report", sql: "SELECT 2", connId: q.id, database: "main" },
        { id: "s-mine", createdAt: 2, name: "Mine", sql: "SELECT 3", connId: q.id, database: "main" },
      ];
      await page.evaluate((list) => localStorage.setItem("quorsql-saved-queries", JSON.stringify(list)), stored);
      await page.reload();
      await page.getByTestId("conn-card").filter({ hasText: q.name }).click();
      await page.getByTestId("workspace").waitFor();
      const D = `conn::${q.id}::main`;
      await treeRow(page, D).waitFor({ timeout: 15000 });
      await expand(page, D);
      const group = treeRow(page, `${D}::queries`);
      await group.click();
      const labels = () => page.locator(`[data-node-id^="${D}::query::"], [data-node-id^="${D}::file-query::"]`).locator(".tree-label").allTextContents();
      // Stored queries first, then the files; the stored "Report" gives way to the file.
      equal(await labels(), ["Mine", "Report", "Report copy"], "queries listed");
      check((await group.textContent()).includes("(3)"), `group label: ${await group.textContent()}`);
      equal(await treeRow(page, `${D}::query::s-report`).count(), 0, "stored query hidden by the file");

      const menu = page.getByTestId("tree-menu");
      const duplicate = async (nodeId) => {
        await treeRow(page, nodeId).click({ button: "right" });
        await menu.waitFor();
        await menu.locator('[data-action="duplicateQueries"]').dispatchEvent("mousedown");
        await menu.waitFor({ state: "detached" });
      };
      // "Report copy" is taken, so the file copy is "Report copy 2", written beside the others.
      const fileNode = await page.locator(`[data-node-id^="${D}::file-query::"]`).filter({ hasText: /^Report$/ }).getAttribute("data-node-id");
      await duplicate(fileNode);
      await page.waitForFunction(() => [...document.querySelectorAll(".tree-label")].some((l) => l.textContent === "Report copy 2"), null, { timeout: 10000 });
      const files = await withSetup((h) => h.evaluate((queriesPath) => QuorIpc.invoke("load_saved_queries", { queriesPath, database: "main" }), folder));
      const copy = files.find((f) => f.name === "Report copy 2");
      check(copy && copy.sql.trim() === "SELECT 1", `files: ${JSON.stringify(files)}`);
      // A stored query is copied into the store, not onto the disk.
      await duplicate(`${D}::query::s-mine`);
      await page.waitForFunction(() => [...document.querySelectorAll(".tree-label")].some((l) => l.textContent === "Mine copy"), null, { timeout: 10000 });
      const after = await page.evaluate(() => JSON.parse(localStorage.getItem("quorsql-saved-queries")).map((x) => [x.name, x.sql, x.database]));
      check(after.some((r) => JSON.stringify(r) === JSON.stringify(["Mine copy", "SELECT 3", "main"])), `stored: ${JSON.stringify(after)}`);
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("a query saved in the SQL editor makes the tree reload its database with the queries group open", async () => {
    const { setText } = await import("./editor_test.mjs");
    const context = await browser.newContext();
    try {
      const page = await startScreen(context, address);
      await page.getByTestId("conn-card").filter({ hasText: profiles.mariadb.name }).click();
      await page.getByTestId("workspace").waitFor();
      const C = `conn::${await connIdOf(page, profiles.mariadb.name)}`;
      const D = `${C}::${servers.mariadb.database}`;
      await treeRow(page, D).waitFor({ timeout: 15000 });
      await expand(page, D);
      const group = treeRow(page, `${D}::queries`);
      equal(await group.locator(".tree-arrow").textContent(), "▶", "queries group starts collapsed");
      await page.getByTestId("tb-new-query").click();
      const tab = page.getByTestId("sql-editor-tab").last();
      await tab.getByTestId("sql-db-select").locator(`option[value="${servers.mariadb.database}"]`).waitFor({ state: "attached" });
      await tab.getByTestId("sql-db-select").selectOption(servers.mariadb.database);
      await setText(tab, "SELECT 42");
      await clickTool(tab.getByTestId("sql-toolbar"), { testid: "sql-save-query" });
      const dialog = page.getByTestId("queued-dialog");
      await dialog.locator("input").fill(`${tag} weekly`);
      await dialog.getByTestId("dialog-ok").click();
      await page.waitForFunction(
        ([id, name]) => {
          const g = document.querySelector(`[data-node-id="${CSS.escape(id)}"]`);
          return g?.querySelector(".tree-arrow")?.textContent === "▼" && [...document.querySelectorAll(".tree-saved-query .tree-label")].some((l) => l.textContent === name);
        },
        [`${D}::queries`, `${tag} weekly`],
        { timeout: 10000 },
      );
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });

  test("a save or delete the data folder refuses is shown; nothing is lost, and the retry is saved once", async () => {
    // The program runs with XDG_DATA_HOME in the work folder (tests/e2e/run).
    const file = path.join(work, "data", "com.quorsql.app", "connections.json");
    check(existsSync(file), `no store at ${file}`);
    const context = await browser.newContext();
    // An immutable file cannot be replaced, even by root; the atomic rename of the save fails.
    const immutable = (on) => {
      try {
        execFileSync("chattr", [on ? "+i" : "-i", file], { stdio: "pipe" });
      } catch (e) {
        throw new Error(`this test makes connections.json immutable with chattr (root, on a filesystem with the i attribute): ${e.stderr ?? e}`);
      }
    };
    immutable(true);
    try {
      const page = await startScreen(context, address);
      const before = await page.getByTestId("conn-card").count();
      // A delete the store refuses keeps the card and says why.
      const pgCard = page.getByTestId("conn-card").filter({ hasText: profiles.postgres.name });
      await pgCard.getByTestId("card-delete").click();
      const dlg = page.getByTestId("queued-dialog");
      await dlg.getByTestId("dialog-ok").click();
      await page.waitForFunction(() => /Cannot write/.test(document.querySelector("[data-testid=queued-dialog]")?.textContent ?? ""), null, { timeout: 10000 });
      check((await dlg.textContent()).includes("connections.json"), `delete refusal: ${await dlg.textContent()}`);
      await dlg.getByTestId("dialog-ok").click();
      await dlg.waitFor({ state: "detached" });
      equal(await pgCard.count(), 1, "card of a profile that could not be deleted");

      const p = { ...profiles.mariadb, name: `${tag} refused` };
      const editor = await fillEditor(page, p);
      await editor.getByTestId("editor-save").click();
      const err = editor.getByTestId("editor-save-error");
      await err.waitFor({ timeout: 10000 });
      const text = (await err.textContent()).trim();
      check(text.includes("Cannot write") && text.includes("connections.json"), `save error: ${text}`);
      check((await err.getAttribute("class")).includes("error-msg"), "error style");
      check(await editor.isVisible(), "editor stays open");
      equal(await editor.getByTestId("conn-name").inputValue(), p.name, "form kept");
      equal(await page.getByTestId("conn-card").count(), before, "no card for an unsaved profile");

      immutable(false);
      await saveEditor(editor);
      await page.getByTestId("conn-card").filter({ hasText: p.name }).waitFor();
      await page.reload();
      await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
      await page.getByTestId("conn-card").filter({ hasText: p.name }).waitFor({ timeout: 10000 });
      equal(await page.getByTestId("conn-card").filter({ hasText: p.name }).count(), 1, "saved once after the retry");
      // And a delete that goes through removes it for good.
      await page.getByTestId("conn-card").filter({ hasText: p.name }).getByTestId("card-delete").click();
      await page.getByTestId("queued-dialog").getByTestId("dialog-ok").click();
      await page.getByTestId("conn-card").filter({ hasText: p.name }).waitFor({ state: "detached" });
      await page.reload();
      await page.getByTestId("conn-card").filter({ hasText: profiles.postgres.name }).waitFor({ timeout: 10000 });
      equal(await page.getByTestId("conn-card").filter({ hasText: p.name }).count(), 0, "deleted profile after a reload");
      // The refused attempt logged nothing of its own; only the page's errors count.
      equal(page.consoleErrors, [], "console errors");
    } finally {
      immutable(false);
      await context.close();
    }
  });

  test("context menus on real servers: row history only where versioned, a selection, empty and drop a table, copy the table list, close and reopen a connection, new database", async () => {
    const versionedName = `${tag}_hist`;
    await withSetup((h) => sql(h, profiles.mariadb, `CREATE TABLE ${versionedName} (id INT PRIMARY KEY) WITH SYSTEM VERSIONING`));
    const context = await browser.newContext();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(address).origin });
    try {
      const page = await startScreen(context, address);
      await page.getByTestId("conn-card").filter({ hasText: profiles.mariadb.name }).click();
      await page.getByTestId("workspace").waitFor();
      const C = `conn::${await connIdOf(page, profiles.mariadb.name)}`;
      await page.waitForFunction((sel) => document.querySelector(sel)?.querySelector(".tree-arrow")?.textContent === "▼", `[data-node-id="${C}"]`, { timeout: 15000 });
      const D = `${C}::${servers.mariadb.database}`;
      await expand(page, D);
      const menu = page.getByTestId("tree-menu");
      const pick = async (nodeId, action) => {
        await treeRow(page, nodeId).click({ button: "right" });
        await menu.waitFor();
        await menu.locator(`[data-action="${action}"]`).dispatchEvent("mousedown");
        await menu.waitFor({ state: "detached" });
      };
      const confirmOk = async () => {
        const dlg = page.getByTestId("queued-dialog");
        await dlg.waitFor();
        const msg = await dlg.textContent();
        await dlg.getByTestId("dialog-ok").click();
        await dlg.waitFor({ state: "detached" });
        return msg;
      };

      // Row history is offered on the system-versioned table only.
      const hist = `${D}::${versionedName}`;
      await treeRow(page, hist).waitFor({ timeout: 10000 });
      for (const [nodeId, has] of [
        [hist, 1],
        [`${D}::${orders}`, 0],
      ]) {
        await treeRow(page, nodeId).click({ button: "right" });
        await menu.waitFor();
        equal(await menu.locator('[data-action="rowHistory"]').count(), has, `row history entry on ${nodeId}`);
        await page.mouse.click(700, 5);
        await menu.waitFor({ state: "detached" });
      }
      // Ctrl-click builds a selection; its menu acts on both and copies them.
      await treeRow(page, `${D}::${orders}`).click();
      await treeRow(page, hist).click({ modifiers: ["Control"] });
      await treeRow(page, hist).click({ button: "right" });
      await menu.waitFor();
      check((await menu.locator(".tree-menu-header").textContent()).startsWith("2 "), "menu header of a selection of two");
      await menu.locator('[data-action="copyTables"]').dispatchEvent("mousedown");
      const clip = page.getByTestId("database-tree").locator(".tree-banner.clip");
      await clip.waitFor();
      check((await clip.textContent()).includes("2 "), `clipboard banner: ${await clip.textContent()}`);
      await clip.locator("button").click();
      await clip.waitFor({ state: "detached" });
      // A plain click ends the selection (and opens that table).
      await treeRow(page, hist).click();

      // Open Data opens the table's grid tab.
      await pick(`${D}::${orders}`, "openData");
      await page.getByTestId("tab").filter({ hasText: orders }).waitFor({ timeout: 10000 });

      // Empty: asks with the table's name, then the rows are gone on the server.
      await pick(`${D}::${orders}`, "empty");
      check((await confirmOk()).includes(orders), "empty confirmation names the table");
      await eventually("rows after Empty", () => withSetup(async (h) => (await sql(h, profiles.mariadb, `SELECT COUNT(*) FROM ${orders}`)).rows), [["0"]]);

      // Copy all tables: every label of the group on the clipboard.
      await pick(`${D}::tables`, "copyAllTables");
      await page.getByTestId("database-tree").locator(".tree-banner.ok").waitFor();
      const copied = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
      check(copied.includes(orders) && copied.includes(items), `clipboard: ${copied.join(",")}`);
      const banner = await page.getByTestId("database-tree").locator(".tree-banner.ok").textContent();
      check(banner.includes(String(copied.length)), `copy banner: ${banner}`);

      // Drop: confirmed, dropped on the server, and the reloaded tree no longer lists it.
      await pick(`${D}::${items}`, "drop");
      check((await confirmOk()).includes(items), "drop confirmation names the table");
      await treeRow(page, `${D}::${items}`).waitFor({ state: "detached", timeout: 10000 });
      const left = await withSetup((h) =>
        sql(h, profiles.mariadb, `SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '${items}'`),
      );
      equal(left.rows, [["0"]], "table left after Drop");

      // Close connection: struck through, children gone, kept closed across a reload.
      await pick(C, "closeConn");
      await page.waitForFunction((sel) => document.querySelector(sel)?.classList.contains("closed"), `[data-node-id="${C}"]`);
      equal(await page.locator(`[data-node-id^="${C}::"]`).count(), 0, "children of a closed connection");
      await treeRow(page, C).click();
      equal(await page.locator(`[data-node-id^="${C}::"]`).count(), 0, "a click on a closed connection loads nothing");
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quorsql-closed-connections") ?? "[]"));
      check(stored.includes(C.slice("conn::".length)), `closed list: ${stored}`);
      await pick(C, "openConn");
      await treeRow(page, D).waitFor({ timeout: 15000 });

      // New Database: the dialog offers the server's character sets; the
      // create either adds the database or shows the back-end's own refusal.
      const newDb = `${tag}_made`;
      const direct = await withSetup((h) =>
        h.evaluate(() => QuorIpc.invoke("create_database", {}).then(() => null, (e) => String(e))),
      );
      await pick(C, "createDb");
      const dialog = page.locator(".create-db");
      await dialog.waitFor();
      await page.waitForFunction(() => document.querySelector(".create-db select")?.value === "utf8mb4", null, { timeout: 10000 });
      check((await dialog.locator("select").nth(1).inputValue()).startsWith("utf8mb4_"), "default collation of utf8mb4");
      await dialog.locator("input").fill(newDb);
      await dialog.locator("input").press("Enter");
      await dialog.waitFor({ state: "detached" });
      if (direct && direct.startsWith("Command create_database not found")) {
        const err = page.getByTestId("tree-error");
        await err.waitFor({ timeout: 10000 });
        const text = await err.locator(".tree-banner-text").textContent();
        equal(text, "Command create_database not found", "the back-end's refusal, unchanged");
        check((await err.textContent()).includes(profiles.mariadb.name), "the banner names the connection");
      } else {
        await treeRow(page, `${C}::${newDb}`).waitFor({ timeout: 15000 });
        await withSetup((h) => sql(h, profiles.mariadb, `DROP DATABASE \`${newDb}\``));
      }
      // Placement in a small window: the menu keeps 8 px from the right edge
      // and, taller than the window, stays inside it and scrolls.
      await page.setViewportSize({ width: 400, height: 300 });
      await treeRow(page, D).scrollIntoViewIfNeeded();
      const at = await treeRow(page, D).boundingBox();
      await page.mouse.click(at.x + at.width - 4, at.y + at.height / 2, { button: "right" });
      await menu.waitFor();
      await page.waitForTimeout(50);
      const box = await menu.evaluate((m) => {
        const r = m.getBoundingClientRect();
        return { left: r.left, top: r.top, bottom: r.bottom, height: r.height, scrolls: m.scrollHeight > m.clientHeight, W: innerWidth, H: innerHeight };
      });
      equal(box.left, Math.min(at.x + at.width - 4, box.W - 230 - 8), `left edge: ${JSON.stringify(box)}`);
      check(box.scrolls && box.top >= 8 && box.bottom <= box.H - 8 + 1, `database menu in a short window: ${JSON.stringify(box)}`);
      await page.mouse.click(390, 5);
      await menu.waitFor({ state: "detached" });
      await page.setViewportSize({ width: 1280, height: 720 });

      // On PostgreSQL the dialog offers encodings, UTF8 first choice, and no collation list.
      await pick(`conn::${await connIdOf(page, profiles.postgres.name)}`, "createDb");
      await dialog.waitFor();
      await page.waitForFunction(() => document.querySelector(".create-db select")?.value === "UTF8", null, { timeout: 10000 });
      check((await dialog.textContent()).includes("Encoding"), "encoding label");
      equal(await dialog.locator("select").count(), 1, "selects on PostgreSQL");
      await dialog.locator("input").press("Escape");
      await dialog.waitFor({ state: "detached" });
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
    }
  });
}
