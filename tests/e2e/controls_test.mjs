// One table-driven browser test of everything a user can press outside the
// tree: the main menu, the toolbar (with its More menu), the tab bar and its
// menu, the grid's toolbar and menus, the SQL editor's toolbar and result
// menus, and the workspace's keys, on MariaDB, PostgreSQL and SQLite. Each
// row names the control and what must follow; a second pass reads every
// entry the menus and toolbars show and fails on one without a row.
// Registered by browser_test.mjs.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { closeTabs, openWorkspace, serverProfiles } from "./pages.mjs";
import { expandDb, menuPick, nodeRow, serverOf } from "./treemenu_test.mjs";

const T = "c_t";
const DOCS = "https://quorsql.app/docs";
const SITE = "https://quorsql.app/";

export function register({ test, check, equal, browser, address, work, harness }) {
  const { mariadb: my, postgres: pg } = serverProfiles();
  if (!my || !pg) {
    if (process.env.CI === "true")
      test("controls test finds the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip the controls test: source the env file of scripts/testenv to run it");
    return;
  }
  const D = "quor_e2e_controls";
  const shots = process.env.QUORSQL_E2E_SHOTS || path.join(work, "shots");
  const engines = {
    mariadb: { conn: { ...my, id: "e2e-ctl-my", name: "Controls MariaDB", database: D }, db: D },
    postgres: { conn: { ...pg, id: "e2e-ctl-pg", name: "Controls PostgreSQL", database: D }, db: D },
    sqlite: { conn: { id: "e2e-ctl-sqlite", name: "Controls SQLite", db_type: "sqlite", host: path.join(work, "controls.db"), port: 0, username: "" }, db: "main" },
  };
  const fixtures = {
    mariadb: [
      [my.database, `DROP DATABASE IF EXISTS ${D}`],
      [my.database, `CREATE DATABASE ${D}`],
      [D, `CREATE TABLE ${T} (id INT PRIMARY KEY, v VARCHAR(20))`],
    ],
    postgres: [
      [pg.database, `DROP DATABASE IF EXISTS ${D} WITH (FORCE)`],
      [pg.database, `CREATE DATABASE ${D}`],
      [D, `CREATE TABLE ${T} (id int PRIMARY KEY, v varchar(20))`],
    ],
    sqlite: [["main", `CREATE TABLE ${T} (id INTEGER PRIMARY KEY, v TEXT)`]],
  };

  for (const [engine, { conn, db }] of Object.entries(engines)) {
    test(`controls: every menu, toolbar, tab, grid, editor and shortcut entry works on ${engine}`, async () => {
      const C = conn.id;
      const began = Date.now();
      mkdirSync(shots, { recursive: true });
      const srv = await serverOf(browser, harness);
      if (engine === "sqlite") writeFileSync(conn.host, "");
      await srv.save(conn);
      for (const [where, sql] of fixtures[engine]) await srv.run(conn, where, sql);
      await srv.run(conn, db, `INSERT INTO ${T} VALUES (1, 'a'), (2, 'b'), (3, 'c')`);
      const cell = async (id) => (await srv.rows(conn, db, `SELECT v FROM ${T} WHERE id = ${id}`))[0]?.[0];

      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, permissions: ["clipboard-read", "clipboard-write"] });
      // A control that fails must not hold up the rows after it for long.
      context.setDefaultTimeout(8000);
      context.setDefaultNavigationTimeout(30000);
      // The help pages open in the browser; no network here, so they are answered locally.
      await context.route("https://quorsql.app/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<title>docs</title>docs" }));
      const page = await openWorkspace(context, address, conn.name);
      const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
      const setClipboard = (text) => page.evaluate((t) => navigator.clipboard.writeText(t), text);

      // ---- Helpers ----------------------------------------------------------
      const until = async (fn, what, ms = 8000) => {
        const end = Date.now() + ms;
        while (!(await fn().catch(() => false))) {
          if (Date.now() > end) throw new Error(`${what}: not seen within ${ms} ms`);
          await page.waitForTimeout(100);
        }
      };
      const editorText = () => editor().locator(".cm-content").innerText();
      const resultText = () => editor().getByTestId("sql-grid").first().innerText();
      const active = () => page.locator(".tab.active").getAttribute("data-tab-id").catch(() => null);
      const tabIds = () => page.getByTestId("tab").evaluateAll((els) => els.map((e) => e.dataset.tabId));
      const screenOf = (id) => page.locator(`[data-screen-of=${JSON.stringify(id)}]`);
      const dataTab = `table::${C}::${db}::${T}`;
      const grid = () => screenOf(dataTab);

      const activate = async (id) => {
        await page.locator(`.tab[data-tab-id=${JSON.stringify(id)}]`).click();
        await page.waitForFunction((i) => document.querySelector(".tab.active")?.dataset.tabId === i, id);
      };
      // The tab menu's own entries close what a row opened.
      const tabMenu = async (id, which) => {
        await page.locator(`.tab[data-tab-id=${JSON.stringify(id)}]`).click({ button: "right" });
        await page.getByTestId(`tab-menu-${which}`).click();
      };
      // Answers yes when the tab holds typed SQL and the program asks.
      const closeTab = async (id) => {
        const asked = await closeTabs(page, () => tabMenu(id, "close"));
        await page.locator(`.tab[data-tab-id=${JSON.stringify(id)}]`).waitFor({ state: "detached" });
        return asked;
      };
      const typeSql = async (id, sql) => {
        await screenOf(id).locator(".cm-content").click();
        await page.keyboard.insertText(sql);
      };
      // A new tab of the right kind whose screen shows something; closed again.
      const expectTab = async (prefix, { keep = false, testid } = {}) => {
        let id = null;
        await page.waitForFunction(
          (p) => (document.querySelector(".tab.active")?.dataset.tabId ?? "").startsWith(p),
          prefix,
          { timeout: 10000 },
        );
        id = await active();
        const body = screenOf(id);
        if (testid) await body.getByTestId(testid).first().waitFor({ timeout: 10000 });
        await page.waitForFunction(
          (i) => {
            const el = document.querySelector(`[data-screen-of="${CSS.escape(i)}"]`);
            return !!el && el.innerText.trim().length > 0 && el.getBoundingClientRect().height > 50;
          },
          id,
          { timeout: 10000 },
        );
        check((await body.locator(".error-boundary, [data-testid=error-boundary]").count()) === 0, `${id}: drawing failed`);
        if (!keep) await closeTab(id);
        return id;
      };
      const newTabAfter = async (fn, prefix, opts) => {
        const before = new Set(await tabIds());
        await fn();
        await page.waitForFunction((b) => [...document.querySelectorAll("[data-testid=tab]")].some((e) => !b.includes(e.dataset.tabId)), [...before], {
          timeout: 10000,
        });
        return expectTab(prefix, opts);
      };
      // A dialog with its title, closed by its own Cancel or Close.
      // `escape`: the dialog must close on Escape, not only on its button.
      const expectDialog = async (testid, title, { escape = false } = {}) => {
        const box = page.getByTestId(testid);
        await box.waitFor({ timeout: 10000 });
        if (title) check((await box.innerText()).includes(title), `${testid}: title ${title} missing`);
        // The title's words start at the left of the header, after its icon.
        const titleAt = await box.locator(".modal-head").first().evaluate((head) => {
          const walker = document.createTreeWalker(head, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.textContent.trim() && !n.parentElement.closest(".modal-x") ? 1 : 2) });
          const text = walker.nextNode();
          if (!text) return 0;
          const range = document.createRange();
          range.selectNodeContents(text);
          return range.getBoundingClientRect().left - head.getBoundingClientRect().left;
        }).catch(() => 0);
        check(titleAt < 80, `${testid}: the title starts ${Math.round(titleAt)} px into its header`);
        const button = box.getByRole("button", { name: /^\s*(Cancel|Close|Close \(Esc\)|✕)\s*$/ });
        if (!escape && (await button.count()) > 0) await button.last().click();
        else await page.keyboard.press("Escape");
        await box.waitFor({ state: "detached", timeout: 5000 });
      };
      const queued = page.getByRole("dialog");
      const answerQueued = async (title, ok) => {
        await queued.waitFor({ timeout: 5000 });
        if (title) check((await queued.innerText()).includes(title), `queued dialog: ${title} missing in ${await queued.innerText()}`);
        await queued.getByRole("button", { name: ok ? /^(OK|Delete|Continue|Yes)$/ : "Cancel" }).last().click();
        await queued.waitFor({ state: "detached" });
      };

      // Main menu: opens the menu, presses the entry (or reads why it is off).
      const menuEntry = async (title, label) => {
        await page.getByTestId("menu-bar").locator(".menu-item", { hasText: title }).first().click();
        return page.locator(".menu-drop [role^=menuitem]").filter({ hasText: new RegExp(`^\\s*\\W?\\s*${label.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}`) }).first();
      };
      const pressMenu = async (title, label) => (await menuEntry(title, label)).click();
      const disabledMenu = async (title, label, reason) => {
        const e = await menuEntry(title, label);
        equal(await e.getAttribute("aria-disabled"), "true", `${title} > ${label} disabled`);
        equal(await e.getAttribute("title"), reason, `${title} > ${label} reason`);
        await page.keyboard.press("Escape");
      };
      // A toolbar control where it is shown, or in the More menu.
      const tool = async (scope, testidOrName) => {
        const find = (s) => (testidOrName.startsWith("#") ? s.getByTestId(testidOrName.slice(1)) : s.getByRole("button", { name: testidOrName, exact: false }));
        const bar = scope.locator(".overflow-bar").first();
        const shown = find(bar.locator(":scope > .bar-item")).first();
        if (await shown.isVisible().catch(() => false)) return shown.click();
        if (!(await bar.getByTestId("toolbar-more-menu").isVisible().catch(() => false))) await bar.getByTestId("toolbar-more").click();
        await find(bar.getByTestId("toolbar-more-menu")).first().click();
        // Pressing a button in More closes it.
        await bar.getByTestId("toolbar-more-menu").waitFor({ state: "detached" });
      };

      const gridCell = (r, c) => grid().locator("tbody tr:not(.grid-spacer-row)").nth(r).locator("td").nth(c + 2);
      const rowMenu = async (r = 0, c = 1) => {
        await gridCell(r, c).click({ button: "right" });
        await page.getByTestId("grid-row-menu").waitFor();
      };
      const colMenu = async (c = 1) => {
        await grid().locator("thead th").nth(c + 2).click({ button: "right" });
        await page.getByTestId("grid-col-menu").waitFor();
      };
      const pending = () => grid().getByTestId("grid-pending").innerText().catch(() => "");
      const discard = async () => {
        const b = grid().getByTestId("grid-discard");
        if (await b.isEnabled()) await b.click();
      };
      const shownCell = (r, c) => gridCell(r, c).innerText();

      // The editor tab the editor rows use, with a result of the table.
      let editorTab = null;
      const editor = () => screenOf(editorTab);
      const setSql = async (sql) => {
        await editor().locator(".cm-content").click();
        await page.keyboard.press("Control+a");
        await page.keyboard.insertText(sql);
      };
      const runSql = async (sql) => {
        await setSql(sql);
        await editor().getByTestId("sql-run").click();
        await editor().getByTestId("sql-grid").first().waitFor({ timeout: 10000 });
      };
      const resultCell = (r, c) => editor().getByTestId("sql-grid").locator("tbody tr:not(.spacer)").filter({ has: page.locator("td") }).nth(r).locator("td").nth(c + 1);

      // ---- Start: the table's data is open ----------------------------------
      await expandDb(page, C, db);
      await menuPick(page, nodeRow(page, `conn::${C}::${db}::${T}`), "openData");
      await expectTab(dataTab, { keep: true });
      await gridCell(2, 1).waitFor();

      // ---- The table ----------------------------------------------------------
      // Each row: where, entry (its English label), and what must follow; a
      // row with `off` must be disabled with that reason.
      const everywhere = ["mariadb", "postgres", "sqlite"];
      const once = ["sqlite"];
      const rows = [
        // Main menu: File.
        { where: "File", entry: "New SQL Query", run: () => newTabAfter(() => pressMenu("File", "New SQL Query"), "", { testid: "sql-editor-tab" }) },
        {
          where: "File",
          entry: "Close Tab",
          run: async () => {
            const id = await newTabAfter(() => pressMenu("File", "New SQL Query"), "", { keep: true });
            await pressMenu("File", "Close Tab");
            await page.locator(`.tab[data-tab-id=${JSON.stringify(id)}]`).waitFor({ state: "detached" });
          },
        },
        { where: "File", entry: "Export connections", engines: once, run: async () => (await pressMenu("File", "Export connections"), expectDialog("conn-transfer-dialog", "Export connections")) },
        { where: "File", entry: "Import connections", engines: once, run: async () => (await pressMenu("File", "Import connections"), expectDialog("conn-transfer-dialog", "Import connections")) },
        { where: "File", entry: "Exit", engines: once, run: () => exitInBrowser() },
        // Connection.
        {
          where: "Connection",
          entry: "Manage Connections",
          run: async () => {
            await pressMenu("Connection", "Manage Connections");
            await page.getByTestId("connection-manager").waitFor();
            await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
            await page.getByTestId("workspace").waitFor();
            await activate(dataTab);
          },
        },
        // Table.
        { where: "Table", entry: "Export as CSV/JSON", run: async () => (await activate(dataTab), await pressMenu("Table", "Export as CSV/JSON"), expectDialog("export-dialog", "Export")) },
        {
          where: "Table",
          entry: "Refresh",
          run: async () => {
            await activate(dataTab);
            await srv.run(conn, db, `UPDATE ${T} SET v = 'server' WHERE id = 3`);
            await pressMenu("Table", "Refresh");
            await page.waitForFunction(() => [...document.querySelectorAll(".tab-screen:not(.hidden) tbody td")].some((td) => td.textContent === "server"), null, { timeout: 10000 });
            // A viewer tab is drawn anew: the ER diagram reads its tables again.
            const er = await newTabAfter(() => menuPick(page, nodeRow(page, `conn::${C}::${db}`), "er"), `er::${C}::${db}`, { keep: true });
            const marker = await screenOf(er).evaluate((el) => (el.firstElementChild.dataset.mark = "old"));
            check(marker === "old", "marked");
            await pressMenu("Table", "Refresh");
            await page.waitForFunction((i) => !document.querySelector(`[data-screen-of="${CSS.escape(i)}"] > [data-mark]`), er);
            await expectTab(er);
            await srv.run(conn, db, `UPDATE ${T} SET v = 'c' WHERE id = 3`);
            await activate(dataTab);
            await page.keyboard.press("F5");
            await page.waitForFunction(() => [...document.querySelectorAll(".tab-screen:not(.hidden) tbody td")].some((td) => td.textContent === "c"), null, { timeout: 10000 });
          },
        },
        {
          where: "Table",
          entry: "Export as CSV/JSON (query tab)",
          label: "Export as CSV/JSON",
          run: async () => {
            const id = await newTabAfter(() => pressMenu("File", "New SQL Query"), "", { keep: true });
            await disabledMenu("Table", "Export as CSV/JSON", "Open a table's data or structure first");
            await disabledMenu("Table", "Refresh", "This tab has nothing to reload: its work would be lost");
            await closeTab(id);
            await activate(dataTab);
          },
        },
        // Tools.
        { where: "Tools", entry: "Query Console", run: () => newTabAfter(() => pressMenu("Tools", "Query Console"), "", { testid: "sql-editor-tab" }) },
        { where: "Tools", entry: "Data Transfer", run: () => newTabAfter(() => pressMenu("Tools", "Data Transfer"), "data-transfer::new::") },
        { where: "Tools", entry: "Recreate DB from XML / JSON", run: async () => (await pressMenu("Tools", "Recreate DB from XML / JSON"), expectDialog("xml2db-dialog", "")) },
        { where: "Tools", entry: "Lorebench (LLM knowledge)", engines: once, run: () => newTabAfter(() => pressMenu("Tools", "Lorebench"), "knowledge::") },
        { where: "Tools", entry: "Settings", engines: once, run: async () => (await pressMenu("Tools", "Settings"), expectDialog("settings-dialog", "Settings")) },
        // View.
        {
          where: "View",
          entry: "Compact View",
          engines: once,
          run: async () => {
            const pad = () => page.getByTestId("toolbar").evaluate((el) => parseFloat(getComputedStyle(el).paddingTop));
            const loose = await pad();
            await pressMenu("View", "Compact View");
            await page.waitForFunction(() => document.documentElement.classList.contains("compact"));
            check((await pad()) < loose, "the compact toolbar is denser");
            equal(await page.evaluate(() => JSON.parse(localStorage.getItem("quorsql-settings")).compactView), true, "kept in the settings");
            equal(await (await menuEntry("View", "Compact View")).getAttribute("aria-checked"), "true", "checked");
            await page.keyboard.press("Escape");
            await pressMenu("View", "Compact View");
            await page.waitForFunction(() => !document.documentElement.classList.contains("compact"));
          },
        },
        {
          where: "View",
          entry: "Full Screen",
          engines: once,
          run: async () => {
            await pressMenu("View", "Full Screen");
            await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 5000 });
            await page.keyboard.press("F11");
            await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 5000 });
            await page.keyboard.press("F11");
            await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 5000 });
            await page.evaluate(() => document.exitFullscreen());
          },
        },
        // Help.
        {
          where: "Help",
          entry: "Online Documentation",
          engines: once,
          run: async () => {
            const opened = context.waitForEvent("page", { timeout: 5000 });
            await pressMenu("Help", "Online Documentation");
            const docs = await opened;
            await docs.waitForLoadState();
            equal(docs.url(), DOCS, "docs page");
            // Opened without a way back into this page.
            equal(await docs.evaluate(() => window.opener), null, "opener");
            await docs.close();
          },
        },
        { where: "Help", entry: "Keyboard Shortcuts", engines: once, run: async () => (await pressMenu("Help", "Keyboard Shortcuts"), expectDialog("shortcuts-dialog", "Keyboard Shortcuts")) },
        { where: "Help", entry: "Report Bug", engines: once, run: async () => (await pressMenu("Help", "Report Bug"), expectDialog("ticket-dialog", "", { escape: true })) },
        { where: "Help", entry: "Feature Request", engines: once, run: async () => (await pressMenu("Help", "Feature Request"), expectDialog("ticket-dialog", "", { escape: true })) },
        {
          where: "Help",
          entry: "About QuorSQL",
          engines: once,
          run: async () => {
            await pressMenu("Help", "About QuorSQL");
            const box = page.getByTestId("about-dialog");
            await box.waitFor();
            const opened = context.waitForEvent("page", { timeout: 5000 });
            await box.getByRole("button", { name: "quorsql.app" }).click();
            const site = await opened;
            await site.waitForLoadState();
            equal(site.url(), SITE, "site page");
            await site.close();
            await expectDialog("about-dialog", "QuorSQL", { escape: true });
          },
        },

        // Toolbar.
        { where: "toolbar", entry: "New Query", run: () => newTabAfter(() => tool(page, "#tb-new-query"), "", { testid: "sql-editor-tab" }) },
        { where: "toolbar", entry: "New Table", run: async () => (await tool(page, "#tb-new-table"), expectDialog("ct-dialog", "")) },
        { where: "toolbar", entry: "Export", run: async () => (await activate(dataTab), await tool(page, "#tb-export"), expectDialog("export-dialog", "")) },
        { where: "toolbar", entry: "Import", run: async () => (await tool(page, "#tb-import"), expectDialog("import-wizard", "")) },
        { where: "toolbar", entry: "Search", run: () => newTabAfter(() => tool(page, "#tb-search"), `data-search::${C}::${db}::`) },
        { where: "toolbar", entry: "Compare", run: () => newTabAfter(() => tool(page, "#tb-compare"), `compare::${C}::${db}::`) },
        { where: "toolbar", entry: "Profiler", run: () => newTabAfter(() => tool(page, "#tb-profiler"), `profiler::${C}::${db}::`) },
        { where: "toolbar", entry: "Query Builder", run: () => newTabAfter(() => tool(page, "#tb-vqb"), `visual-query::${C}::${db}`) },
        {
          where: "toolbar",
          entry: "Connections",
          run: async () => {
            await tool(page, "#tb-connections");
            await page.getByTestId("connection-manager").waitFor();
            await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
            await page.getByTestId("workspace").waitFor();
            await activate(dataTab);
          },
        },
        { where: "toolbar", entry: "Settings", run: async () => (await tool(page, "#tb-settings"), expectDialog("settings-dialog", "Settings")) },
        { where: "toolbar", entry: "F1", run: async () => (await tool(page, "#tb-shortcuts"), expectDialog("shortcuts-dialog", "")) },
        {
          where: "toolbar",
          entry: "More",
          engines: once,
          run: async () => {
            // A narrow window moves controls into More, where they still work.
            await page.setViewportSize({ width: 700, height: 800 });
            await page.getByTestId("toolbar").getByTestId("toolbar-more").waitFor();
            await page.getByTestId("toolbar").getByTestId("toolbar-more").click();
            await page.getByTestId("toolbar-more-menu").getByTestId("tb-settings").click();
            await expectDialog("settings-dialog", "Settings");
            await page.setViewportSize({ width: 1280, height: 800 });
          },
        },

        // Tab bar and tab menu.
        { where: "tab bar", entry: "+", run: () => newTabAfter(() => page.getByTestId("tab-new-query").click(), "", { testid: "sql-editor-tab" }) },
        { where: "tab bar", entry: "Split", run: () => newTabAfter(() => page.getByTestId("tab-new-split").click(), "") },
        {
          where: "tab bar",
          entry: "▾",
          run: async () => {
            await page.getByTestId("recent-open").click();
            await page.getByTestId("recent-list").getByTestId("open-tab-row").first().waitFor();
            await page.keyboard.press("Escape");
            await page.getByTestId("recent-list").waitFor({ state: "detached" });
          },
        },
        {
          where: "tab menu",
          entry: "Open in New Window",
          run: async () => {
            const opened = context.waitForEvent("page", { timeout: 5000 });
            await tabMenu(dataTab, "detach");
            const win = await opened;
            await win.waitForLoadState();
            check(win.url().includes("?detached="), `detached address: ${win.url()}`);
            await win.getByTestId("table-data").waitFor({ timeout: 10000 });
            await win.close();
            check((await tabIds()).includes(dataTab), "the tab stays in the main window");
          },
        },
        {
          where: "tab menu",
          entry: "Close Tab",
          run: async () => {
            // Typed SQL is not lost without a question: No keeps the tab.
            const id = await newTabAfter(() => tool(page, "#tb-new-query"), "", { keep: true });
            await typeSql(id, "select 'typed'");
            await tabMenu(id, "close");
            await answerQueued("Changes not saved in this tab will be lost.", false);
            check((await tabIds()).includes(id), "a No keeps the tab with typed SQL");
            equal(await closeTab(id), true, "asked before closing typed SQL");
          },
        },
        {
          where: "tab menu",
          entry: "Close Other Tabs",
          run: async () => {
            const id = await newTabAfter(() => tool(page, "#tb-new-query"), "", { keep: true });
            await typeSql(id, "select 'typed'");
            await tabMenu(dataTab, "close-others");
            await answerQueued("will be lost", true);
            await page.waitForFunction((i) => [...document.querySelectorAll("[data-testid=tab]")].map((e) => e.dataset.tabId).join() === i, dataTab);
          },
        },

        // Grid toolbar.
        {
          where: "grid toolbar",
          entry: "New row",
          run: async () => {
            await activate(dataTab);
            await grid().getByTestId("grid-new-row").click();
            await page.keyboard.type("new");
            await page.keyboard.press("Enter");
            check((await pending()).length > 0, "pending change shown");
          },
        },
        { where: "grid toolbar", entry: "Discard", run: async () => (await grid().getByTestId("grid-discard").click(), check(!(await grid().getByTestId("grid-discard").isEnabled()), "nothing pending")) },
        {
          where: "grid toolbar",
          entry: "Save",
          run: async () => {
            const id = await shownCell(1, 0);
            await gridCell(1, 1).dblclick();
            await page.keyboard.press("Control+a");
            await page.keyboard.type("saved");
            await page.keyboard.press("Enter");
            await grid().getByTestId("grid-save").click();
            for (let i = 0; i < 50 && (await cell(id)) !== "saved"; i++) await page.waitForTimeout(100);
            equal(await cell(id), "saved", "server row");
          },
        },
        {
          where: "grid toolbar",
          entry: "Filter",
          run: async () => {
            await grid().getByTestId("grid-filter-toggle").click();
            await grid().getByTestId("grid-rule-add").click();
            await grid().getByTestId("grid-rule-column").selectOption("id");
            await grid().getByTestId("grid-rule-value").fill("1");
            await grid().getByTestId("grid-rule-apply").click();
            await page.waitForFunction(() => document.querySelectorAll(".tab-screen:not(.hidden) tbody tr:not(.grid-spacer-row)").length === 1);
            await grid().getByTestId("grid-rule-clear").click();
            await gridCell(2, 1).waitFor();
            await grid().getByTestId("grid-filter-toggle").click();
            await grid().getByTestId("grid-rules").waitFor({ state: "detached" });
          },
        },
        {
          where: "grid toolbar",
          entry: "Column filters",
          run: async () => {
            await grid().getByTestId("grid-colfilter-toggle").click();
            const input = grid().locator("thead input").nth(1);
            await input.fill("c");
            await input.press("Enter");
            await page.waitForFunction(() => document.querySelectorAll(".tab-screen:not(.hidden) tbody tr:not(.grid-spacer-row)").length === 1);
            await grid().getByTestId("grid-colfilter-toggle").click();
            await grid().getByTitle("Clear column filters").click().catch(() => {});
            await page.waitForFunction(() => document.querySelectorAll(".tab-screen:not(.hidden) tbody tr:not(.grid-spacer-row)").length === 3, null, { timeout: 10000 }).catch(async () => {
              await grid().getByTestId("grid-colfilter-toggle").click();
              await grid().getByTitle("Clear column filters").click();
              await grid().getByTestId("grid-colfilter-toggle").click();
              await gridCell(2, 1).waitFor();
            });
          },
        },
        {
          where: "grid toolbar",
          entry: "Text",
          run: async () => {
            await gridCell(0, 1).click();
            await grid().getByTestId("grid-viewer-toggle").click();
            equal(await grid().getByTestId("grid-viewer-text").inputValue(), "a", "viewer shows the cell");
            await grid().getByTestId("grid-viewer-toggle").click();
          },
        },
        {
          where: "grid",
          entry: "Cell viewer Set NULL",
          run: async () => {
            await gridCell(0, 1).click();
            await grid().getByTestId("grid-viewer-toggle").click();
            await grid().getByTestId("grid-viewer-set").click();
            equal(await shownCell(0, 1), "NULL", "set by the viewer");
            await grid().getByTestId("grid-viewer-toggle").click();
            await discard();
          },
        },
        {
          where: "grid",
          entry: "Header copy, paging, statement copy",
          run: async () => {
            const ids = [await shownCell(0, 0), await shownCell(1, 0), await shownCell(2, 0)].join("\n");
            await grid().locator("thead th").nth(2).hover();
            await grid().getByTestId("grid-head-copy-0").click();
            equal(await clipboard(), ids, "header copy button");
            await grid().getByTestId("grid-all-rows").click();
            await until(async () => (await grid().getByTestId("grid-total").innerText()).includes("All rows"), "all rows shown");
            await grid().getByTestId("grid-all-rows").click();
            await until(async () => !(await grid().getByTestId("grid-total").innerText()).includes("All rows"), "paged again");
            await grid().getByTestId("grid-page-size").fill("2");
            await grid().getByTestId("grid-page-size").press("Enter");
            await grid().getByTestId("grid-next-page").click();
            await until(async () => (await grid().locator("tbody tr:not(.grid-spacer-row)").count()) === 1, "second page");
            await grid().getByTestId("grid-page-size").fill("500");
            await grid().getByTestId("grid-page-size").press("Enter");
            await gridCell(2, 1).waitFor();
            await grid().getByTestId("grid-sql").getByRole("button").click();
            check((await clipboard()).startsWith("SELECT * FROM "), "statement copied");
          },
        },
        {
          where: "grid toolbar",
          entry: "Statistics",
          run: async () => {
            await grid().locator("thead th").nth(2).click();
            await grid().getByTestId("grid-stats-toggle").click();
            await grid().getByTestId("grid-whole-column").click();
            await grid().getByTestId("grid-whole-result").waitFor();
            check((await grid().getByTestId("grid-whole-result").innerText()).includes("3"), "three rows counted");
            await grid().getByTestId("grid-stats-toggle").click();
          },
        },
        {
          where: "grid toolbar",
          entry: "Columns",
          run: async () => {
            await grid().getByTestId("grid-columns").click();
            await grid().getByTestId("grid-columns-list").locator("input[type=checkbox]").nth(1).uncheck();
            await page.waitForFunction(() => document.querySelectorAll(".tab-screen:not(.hidden) thead th").length === 4);
            await grid().getByTestId("grid-show-all").click();
            await page.waitForFunction(() => document.querySelectorAll(".tab-screen:not(.hidden) thead th").length === 5);
            await page.mouse.click(5, 790);
          },
        },
        { where: "grid toolbar", entry: "Export", run: async () => (await grid().getByTestId("grid-export").click(), expectDialog("export-dialog", "", { escape: true })) },
        {
          where: "grid toolbar",
          entry: "Search",
          run: async () => {
            await grid().getByTestId("grid-search").fill("saved");
            await page.waitForFunction(() => document.querySelectorAll(".tab-screen:not(.hidden) tbody tr:not(.grid-spacer-row)").length === 1, null, { timeout: 5000 });
            await grid().getByTestId("grid-search-clear").click();
            await page.waitForFunction(() => document.querySelectorAll(".tab-screen:not(.hidden) tbody tr:not(.grid-spacer-row)").length === 3, null, { timeout: 5000 });
          },
        },

        // Grid row menu.
        ...["Insert row above", "Insert row below"].map((entry) => ({
          where: "row menu",
          entry,
          run: async () => {
            await rowMenu();
            await page.getByTestId(entry === "Insert row above" ? "grid-insert-above" : "grid-insert-below").click();
            await grid().locator("td input").first().waitFor();
            // A value makes the new row a pending change that Discard drops.
            await page.keyboard.type("x");
            await page.keyboard.press("Enter");
            check((await grid().locator("tbody tr:not(.grid-spacer-row)").count()) === 4, "a new row");
            await discard();
          },
        })),
        { where: "row menu", entry: "Copy row", run: async () => (await rowMenu(0), await page.getByTestId("grid-copy-row").click(), equal(await clipboard(), "1\ta", "clipboard")) },
        {
          where: "row menu",
          entry: "Copy as",
          run: async () => {
            const sub = async (id) => {
              await rowMenu(0);
              await page.getByTestId("grid-copy-as").hover();
              await page.getByTestId(id).click();
              return clipboard();
            };
            check((await sub("grid-copy-insert")).startsWith(`INSERT INTO `), "INSERT");
            check(!(await sub("grid-copy-insert-nopk")).includes("`id`"), "INSERT without key");
            check((await sub("grid-copy-update")).startsWith("UPDATE "), "UPDATE");
            equal(await sub("grid-copy-tsv"), "1\ta", "TSV");
            equal(await sub("grid-copy-tsv-header"), "id\tv\n1\ta", "TSV with names");
          },
        },
        { where: "row menu", entry: "Copy cell value", run: async () => (await rowMenu(0, 1), await page.getByTestId("grid-copy-cell").click(), equal(await clipboard(), "a", "clipboard")) },
        {
          where: "row menu",
          entry: "Paste",
          run: async () => {
            await setClipboard("pasted");
            await rowMenu(0, 1);
            await page.getByTestId("grid-paste").click();
            await page.waitForFunction(() => document.querySelector(".tab-screen:not(.hidden) [data-testid=grid-pending]"));
            equal(await shownCell(0, 1), "pasted", "pasted cell");
            await discard();
          },
        },
        {
          where: "row menu",
          entry: "Insert copied row",
          run: async () => {
            await rowMenu(0);
            await page.getByTestId("grid-copy-row").click();
            await rowMenu(1);
            await page.getByTestId("grid-insert-copied").click();
            check((await grid().locator("tbody tr:not(.grid-spacer-row)").count()) === 4, "copied row added");
            await discard();
          },
        },
        {
          where: "row menu",
          entry: "Paste copied row into this row",
          run: async () => {
            await rowMenu(0);
            await page.getByTestId("grid-copy-row").click();
            await rowMenu(1);
            await page.getByTestId("grid-paste-copied").click();
            equal(await shownCell(1, 1), "a", "pasted into the row");
            await discard();
          },
        },
        { where: "row menu", entry: "Set NULL", run: async () => (await rowMenu(0, 1), await page.getByTestId("grid-set-null").click(), equal(await shownCell(0, 1), "NULL", "cell"), await discard()) },
        {
          where: "row menu",
          entry: "Delete row",
          run: async () => {
            await rowMenu(2);
            await page.getByTestId("grid-delete-row").click();
            check((await grid().locator("tbody tr:not(.grid-spacer-row)").count()) === 2, "row gone from the page");
            await discard();
          },
        },

        // Grid column menu.
        {
          where: "column menu",
          entry: "Sort",
          run: async () => {
            await colMenu(0);
            await page.getByTestId("grid-col-sort-desc").click();
            await page.waitForFunction(() => document.querySelector(".tab-screen:not(.hidden) tbody tr:not(.grid-spacer-row) td:nth-child(3)")?.textContent === "3");
            await colMenu(0);
            await page.getByTestId("grid-col-sort-asc").click();
            await page.waitForFunction(() => document.querySelector(".tab-screen:not(.hidden) tbody tr:not(.grid-spacer-row) td:nth-child(3)")?.textContent === "1");
            await colMenu(0);
            await page.getByTestId("grid-col-sort-clear").click();
            // The page comes back in the server's order, without a sort mark.
            await page.waitForTimeout(300);
            await until(async () => !/[▲▼]/.test(await grid().locator("thead").innerText()) && (await grid().getByTestId("grid-loading").count()) === 0, "sort cleared");
          },
        },
        {
          where: "column menu",
          entry: "Copy column data",
          run: async () => {
            // The page's order is the server's: PostgreSQL moves an updated row.
            const shownIds = [await shownCell(0, 0), await shownCell(1, 0), await shownCell(2, 0)];
            await colMenu(0);
            await page.getByTestId("grid-col-copy").click();
            equal(await clipboard(), shownIds.join("\n"), "clipboard");
            equal([...shownIds].sort(), ["1", "2", "3"], "ids");
          },
        },
        { where: "column menu", entry: "Copy as SQL list", run: async () => (await colMenu(0), await page.getByTestId("grid-col-copy-list").click(), check((await clipboard()).includes("1") && (await clipboard()).includes(","), "list")) },
        ...[["Set all to empty string", "grid-col-set-empty", ""], ["Set all to NULL", "grid-col-set-null", "NULL"]].map(([entry, id, shown]) => ({
          where: "column menu",
          entry,
          run: async () => {
            await colMenu(1);
            await page.getByTestId(id).click();
            await answerQueued("", true);
            equal(await shownCell(2, 1), shown, "cell");
            await discard();
          },
        })),

        // Grid keys.
        {
          where: "grid keys",
          entry: "F2, Escape, Delete, Ctrl+C, Ctrl+V, arrows, Ctrl+S",
          run: async () => {
            await gridCell(0, 1).click();
            await page.keyboard.press("ArrowDown");
            await page.keyboard.press("Control+c");
            equal(await clipboard(), await shownCell(1, 1), "Ctrl+C after ArrowDown");
            await page.keyboard.press("ArrowUp");
            await page.keyboard.press("F2");
            await grid().locator("td input").first().waitFor();
            await page.keyboard.press("Escape");
            await page.keyboard.press("Delete");
            equal(await shownCell(0, 1), "NULL", "Delete sets NULL");
            await discard();
            const id = await shownCell(2, 0);
            await gridCell(2, 1).click();
            await setClipboard("viaKeys");
            await page.keyboard.press("Control+v");
            equal(await shownCell(2, 1), "viaKeys", "Ctrl+V");
            await page.keyboard.press("Control+s");
            for (let i = 0; i < 50 && (await cell(id)) !== "viaKeys"; i++) await page.waitForTimeout(100);
            equal(await cell(id), "viaKeys", "Ctrl+S wrote the row");
          },
        },

        // SQL editor toolbar and result grid.
        {
          where: "editor",
          entry: "Run",
          run: async () => {
            editorTab = await newTabAfter(() => tool(page, "#tb-new-query"), "", { keep: true, testid: "sql-editor-tab" });
            await runSql(`SELECT id, v FROM ${T} ORDER BY id`);
            equal(await resultCell(0, 0).innerText(), "1", "first cell");
          },
        },
        {
          where: "editor",
          entry: "Run selection",
          run: async () => {
            await setSql("SELECT 7 AS seven");
            await page.keyboard.press("Control+a");
            await tool(editor(), "Run selection");
            await until(async () => (await resultText()).includes("seven"), "the selection ran");
          },
        },
        {
          where: "editor",
          entry: "Explain",
          run: async () => {
            await setSql(`SELECT * FROM ${T}`);
            await tool(editor(), "Explain");
            await editor().getByTestId("sql-grid").first().waitFor();
            check(!(await editor().getByTestId("sql-error").count()), "explain failed");
          },
        },
        { where: "editor", entry: "Query plan", run: () => newTabAfter(() => tool(editor(), "Query plan"), `query-profiler::${C}::${db}::`).then(() => activate(editorTab)) },
        { where: "editor", entry: "Clear results", run: async () => (await tool(editor(), "#sql-clear"), await editor().getByTestId("sql-grid").waitFor({ state: "detached" })) },
        {
          where: "editor",
          entry: "Format",
          run: async () => {
            await setSql("select 1 as x");
            await tool(editor(), "#sql-format");
            await until(async () => (await editorText()).includes("SELECT"), "formatted text");
          },
        },
        {
          where: "editor",
          entry: "Save Query",
          run: async () => {
            await tool(editor(), "#sql-save-query");
            await queued.waitFor();
            await queued.locator("input").fill(`ctl ${engine}`);
            await queued.getByRole("button", { name: "OK" }).click();
            await editor().getByTestId("sql-notice").waitFor();
            await page.waitForFunction((n) => JSON.parse(localStorage.getItem("quorsql-saved-queries") ?? "[]").some((q) => q.name === n), `ctl ${engine}`);
          },
        },
        { where: "editor", entry: "Query Builder", run: () => newTabAfter(() => tool(editor(), "Query Builder"), `visual-query::${C}::${db}::`).then(() => activate(editorTab)) },
        {
          where: "editor",
          entry: "AI",
          run: async () => {
            await tool(editor(), "#sql-ai-toggle");
            await editor().getByTestId("ai-panel").waitFor();
            // Without an AI connection the panel leads to the AI connections
            // settings, where one is added, and the panel then offers it.
            if (await editor().getByTestId("ai-panel-go-settings").isVisible().catch(() => false)) {
              await editor().getByTestId("ai-panel-go-settings").click();
              const ai = page.getByTestId("settings-ai");
              await ai.getByTestId("ai-conn-new").click();
              await ai.getByTestId("ai-conn-name").fill(`AI ${engine}`);
              await ai.getByTestId("ai-conn-url").fill("http://127.0.0.1:9/v1");
              await ai.getByTestId("ai-conn-token").fill("sk-test");
              await ai.getByTestId("ai-conn-save").click();
              await ai.getByTestId("ai-conn-row").filter({ hasText: `AI ${engine}` }).waitFor();
              await expectDialog("settings-dialog", "Settings");
              await tool(editor(), "#sql-ai-toggle");
              await editor().getByTestId("ai-panel").locator("select").first().waitFor();
              check((await editor().getByTestId("ai-panel").locator("select").first().innerText()).includes(`AI ${engine}`), "the panel offers the new connection");
              // Deleted again from the settings, after its confirmation.
              await pressMenu("Tools", "Settings");
              await page.getByTestId("settings-dialog").locator(".modal-tab").nth(1).click();
              await ai.getByTestId("ai-conn-row").filter({ hasText: `AI ${engine}` }).getByTestId("ai-conn-delete").click();
              await answerQueued("", true);
              await ai.getByTestId("ai-conn-row").filter({ hasText: `AI ${engine}` }).waitFor({ state: "detached" });
              await expectDialog("settings-dialog", "Settings");
            }
            // The panel's own close button hides it again.
            await editor().getByTestId("ai-panel-close").click();
            await editor().getByTestId("ai-panel").waitFor({ state: "detached" });
          },
        },
        {
          where: "editor",
          entry: "Export Results",
          run: async () => {
            await runSql(`SELECT id, v FROM ${T} ORDER BY id`);
            await editor().getByTestId("sql-export").click();
            await expectDialog("export-dialog", "");
          },
        },
        {
          where: "editor",
          entry: "History",
          run: async () => {
            await editor().getByTestId("sql-history-page").click();
            await editor().getByPlaceholder(/search/i).first().waitFor();
            await editor().locator(".sql-pages button").first().click();
          },
        },
        {
          where: "result menus",
          entry: "Copy row, Copy cell value, sort, copy column",
          run: async () => {
            await editor().getByTestId("sql-grid").first().waitFor();
            await resultCell(0, 1).click({ button: "right" });
            await page.getByTestId("sql-grid-menu").getByText("Copy row").click();
            equal(await clipboard(), "1\ta", "row");
            await resultCell(0, 1).click({ button: "right" });
            await page.getByTestId("sql-grid-menu").getByText("Copy cell value").click();
            equal(await clipboard(), "a", "cell");
            const head = editor().getByTestId("sql-grid").locator("thead th").nth(1);
            await head.click({ button: "right" });
            await page.getByTestId("sql-grid-menu").getByText("Sort descending").click();
            await until(async () => (await resultCell(0, 0).innerText()) === "3", "sorted descending");
            await head.click({ button: "right" });
            await page.getByTestId("sql-grid-menu").getByText("Copy column data").click();
            equal(await clipboard(), "3\n2\n1", "column");
          },
        },

        // Workspace keys.
        { where: "keys", entry: "Ctrl+T", run: () => newTabAfter(() => page.keyboard.press("Control+t"), "", { testid: "sql-editor-tab" }) },
        {
          where: "keys",
          entry: "Ctrl+W",
          run: async () => {
            const id = await newTabAfter(() => page.keyboard.press("Control+t"), "", { keep: true });
            await typeSql(id, "select 'typed'");
            equal(await closeTabs(page, () => page.keyboard.press("Control+w")), true, "Ctrl+W asks before closing typed SQL");
            await page.locator(`.tab[data-tab-id=${JSON.stringify(id)}]`).waitFor({ state: "detached" });
          },
        },
        { where: "keys", entry: "F1", run: async () => (await page.locator("body").click({ position: { x: 640, y: 790 } }), await page.keyboard.press("F1"), expectDialog("shortcuts-dialog", "")) },
        {
          where: "keys",
          entry: "F5, Ctrl+Enter, F6, Ctrl+Shift+F (editor)",
          run: async () => {
            await activate(editorTab);
            await setSql("select 5 as five");
            await page.keyboard.press("F5");
            await until(async () => (await resultText()).includes("five"), "F5 ran the text");
            await setSql("select 6 as six");
            await page.keyboard.press("Control+Enter");
            await until(async () => (await resultText()).includes("six"), "Ctrl+Enter ran the text");
            await page.keyboard.press("Control+Shift+F");
            await until(async () => (await editorText()).includes("SELECT"), "Ctrl+Shift+F formatted the text");
            await setSql(`SELECT * FROM ${T}`);
            await page.keyboard.press("F6");
            await until(async () => (await editor().getByTestId("sql-running").count()) === 0 && (await editor().getByTestId("sql-grid").count()) > 0, "F6 explained");
            check(!(await editor().getByTestId("sql-error").count()), "F6 explain failed");
            await closeTab(editorTab);
            await activate(dataTab);
          },
        },
      ];

      // Exit in browser mode: the page asks its browser to close the tab; a
      // browser that refuses leaves the tab open and the page says why.
      async function exitInBrowser() {
        const own = await openWorkspace(context, address, conn.name);
        await own.getByTestId("menu-bar").locator(".menu-item", { hasText: "File" }).first().click();
        const note = own.getByRole("dialog");
        // Whichever comes first: the tab closes, or it says why it stays.
        const closed = Promise.race([own.waitForEvent("close").then(() => true, () => own.isClosed()), note.waitFor().then(() => false, () => own.isClosed())]);
        await own.locator(".menu-drop [role=menuitem]", { hasText: "Exit" }).click();
        if (!(await closed)) {
          check((await note.innerText()).includes("This tab stays open"), await note.innerText());
          await own.close();
        }
        await page.bringToFront();
      }

      const failures = [];
      for (const row of rows) {
        if (row.engines && !row.engines.includes(engine)) continue;
        const t0 = Date.now();
        try {
          await row.run();
        } catch (e) {
          failures.push(`${row.where} > ${row.entry}: ${String(e.message ?? e).split("\n")[0]}`);
          console.error(`[controls] ${engine}: ${failures[failures.length - 1]}`);
          await page.screenshot({ path: path.join(shots, `controls-${engine}-${failures.length}.png`) }).catch(() => {});
          // What the row left open must not hold up the next one.
          await page.keyboard.press("Escape").catch(() => {});
          if (await queued.isVisible().catch(() => false)) await queued.getByRole("button").first().click().catch(() => {});
          await page.mouse.click(5, 790).catch(() => {});
        }
        if (Date.now() - t0 > 30000) failures.push(`${row.where} > ${row.entry}: took ${Date.now() - t0} ms`);
      }

      // ---- Every entry shown has a row ---------------------------------------
      // A row run on one engine covers the entry on the others too.
      const known = new Set(rows.map((r) => `${r.where}|${r.label ?? r.entry}`));
      const shown = [];
      try {
      await activate(dataTab);
      for (const title of ["File", "Connection", "Table", "Tools", "View", "Help"]) {
        await page.getByTestId("menu-bar").locator(".menu-item", { hasText: title }).first().click();
        for (const label of await page.locator(".menu-drop [role^=menuitem] .menu-entry-label").allInnerTexts()) shown.push(`${title}|${label.trim()}`);
        await page.keyboard.press("Escape");
      }
      for (const label of await page.getByTestId("toolbar").locator("button:not([data-testid=toolbar-more])").allInnerTexts()) shown.push(`toolbar|${label.trim()}`);
      // Marks "(n)" and "▶" end some labels; the row is named without them.
      await rowMenu(0);
      await page.getByTestId("grid-copy-row").click();
      await rowMenu(1);
      for (const label of await page.getByTestId("grid-row-menu").locator(":scope > button").allInnerTexts()) {
        const name = label.replace(/^[^\p{L}]+/u, "").replace(/(Ctrl\+C|Ctrl\+V|Del|▶)$/, "").trim();
        shown.push(`row menu|${name}`);
      }
      await page.keyboard.press("Escape");
      await page.mouse.click(5, 790);
      await colMenu(0);
      for (const label of await page.getByTestId("grid-col-menu").locator("button").allInnerTexts()) {
        const name = label.trim();
        shown.push(`column menu|${/^Sort|^Clear sort/.test(name) ? "Sort" : name}`);
      }
      await page.mouse.click(5, 790);
      // Labels without their icons, marks and counts.
      const bare = (label) => label.replace(/^[^\p{L}\p{N}+▾]+/u, "").replace(/\s*(●.*|\(.*\))\s*$/u, "").trim();
      await page.locator(`.tab[data-tab-id=${JSON.stringify(dataTab)}]`).click({ button: "right" });
      for (const label of await page.getByTestId("tab-menu").locator(".menu-entry").allInnerTexts().catch(() => [])) shown.push(`tab menu|${bare(label)}`);
      await page.keyboard.press("Escape");
      const labelsOf = async (bar) => {
        const out = (await bar.locator(":scope > .bar-item button").allInnerTexts()).map(bare);
        const more = bar.getByTestId("toolbar-more");
        if (await more.isVisible().catch(() => false)) {
          await more.click();
          out.push(...(await bar.getByTestId("toolbar-more-menu").locator("button").allInnerTexts()).map(bare));
          await page.keyboard.press("Escape");
        }
        return out;
      };
      await activate(dataTab);
      for (const label of await grid().getByTestId("grid-toolbar").locator("button").allInnerTexts()) shown.push(`grid toolbar|${bare(label)}`);
      const ed = await newTabAfter(() => tool(page, "#tb-new-query"), "", { keep: true, testid: "sql-editor-tab" });
      for (const label of await labelsOf(screenOf(ed).getByTestId("sql-toolbar"))) shown.push(`editor|${label}`);
      await closeTab(ed);
      const missing = [...new Set(shown)].filter((k) => !known.has(k) && !/\|$/.test(k));
      if (missing.length) failures.push(`entries without a row: ${missing.join("; ")}`);
      } catch (e) {
        failures.push(`reading the shown entries: ${String(e.message ?? e).split("\n")[0]}`);
      }

      const took = Date.now() - began;
      console.log(`[controls] ${engine}: ${rows.length} rows, ${new Set(shown).size} entries shown, in ${took} ms`);
      await context.close();
      await srv.close();
      equal(failures, [], "controls");
    });
  }
}
