// Browser tests by keyboard alone: the connection editor and the import
// wizard done start to finish with Tab, Enter, Space and typing; Tab never
// leaves an open dialog; Escape closes or asks with the button that keeps
// the work focused; nothing of the page behind is drawn over the wizard;
// whole tasks from the connection manager on (a profile, the menu bar, the
// tree and its menus, the table grid, the transfer, the scheduler, backup
// and restore) with no pointer at all; and the key that closes a dialog
// acts once. Registered by browser_test.mjs.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { answerPickers, loadTexts, openWorkspace, serverProfiles, startScreen } from "./pages.mjs";
import { expandDb, nodeRow, pressEntry } from "./treemenu_test.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

// Presses Tab until the control with `testid` has focus; every stop on the
// way must lie inside `scope` (a selector) and show a focus ring.
async function tabTo(page, testid, scope, { max = 80, back = false } = {}) {
  for (let i = 0; i <= max; i++) {
    const at = await page.evaluate((scope) => {
      const el = document.activeElement;
      const box = document.querySelector(scope);
      const s = el ? getComputedStyle(el) : null;
      return {
        id: el?.getAttribute("data-testid") ?? "",
        inside: !!(el && box && box.contains(el)),
        ring: !!s && (s.outlineStyle !== "none" || s.boxShadow !== "none" || el.matches(".input, select")),
        what: el ? `${el.tagName.toLowerCase()} ${el.getAttribute("data-testid") ?? ""} ${(el.textContent ?? "").trim().slice(0, 30)}` : "none",
      };
    }, scope);
    if (i > 0 && !at.inside) throw new Error(`Tab left ${scope} for ${at.what}`);
    if (i > 0 && scope !== "body" && !at.ring) throw new Error(`no visible focus on ${at.what}`);
    if (at.id === testid) return;
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
  }
  throw new Error(`${testid} not reached by Tab within ${max} presses`);
}

// Tab `n` times; every stop stays inside `scope`.
async function tabAround(page, scope, n) {
  for (let i = 0; i < n; i++) {
    await page.keyboard.press("Tab");
    const inside = await page.evaluate((scope) => !!document.querySelector(scope)?.contains(document.activeElement), scope);
    if (!inside) throw new Error(`Tab ${i + 1} left ${scope} for ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`);
  }
}

async function typeInto(page, text) {
  await page.keyboard.press("Control+A");
  await page.keyboard.type(text);
}

// What has the keys: the focused element's marks.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const attr = (a) => el?.getAttribute(a) ?? "";
    return { testid: attr("data-testid"), node: attr("data-node-id"), action: attr("data-action"), label: attr("aria-label"), text: (el?.textContent ?? "").trim().slice(0, 60) };
  });

// Presses `key` until what has the keys answers `want`.
async function pressUntil(page, key, want, max = 60) {
  for (let i = 0; i <= max; i++) {
    const f = await focused(page);
    if (await want(f)) return f;
    if (i < max) await page.keyboard.press(key);
  }
  throw new Error(`${key} did not reach the control within ${max} presses; the keys are at ${JSON.stringify(await focused(page))}`);
}

// Tab until the keys are inside `scope` (a selector).
const tabInto = (page, scope, back = false) =>
  pressUntil(page, back ? "Shift+Tab" : "Tab", () => page.evaluate((scope) => !!document.querySelector(scope)?.contains(document.activeElement), scope));

// Waits until `fn` answers true (a server read, a page state).
async function until(fn, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn().catch(() => false)) return;
    if (Date.now() > end) throw new Error(`${what}: not seen within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb) {
    if (process.env.CI === "true")
      test("keyboard tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip keyboard tests: source the env file of scripts/testenv to run them");
    return;
  }
  const dir = path.join(work, "keyboard");
  fs.mkdirSync(dir, { recursive: true });
  const m = servers.mariadb;

  test("keyboard: the connection editor done by keyboard alone, Tab kept inside it, Escape closes it", async () => {
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    // Cards behind the editor, with buttons Tab must not reach.
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), { ...m, id: "e2e-kb-behind", name: "Keyboard behind" });
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    try {
      const page = await startScreen(context, address);
      await page.getByTestId("conn-card").filter({ hasText: "Keyboard behind" }).waitFor();
      const editor = "[data-testid=connection-editor]";
      await tabTo(page, "new-connection", "body");
      await page.keyboard.press("Enter");
      await page.locator(editor).waitFor();
      await tabAround(page, editor, 40);
      equal(await page.getByTestId("queued-dialog").count(), 0, "no question opened by the Tabs");
      await page.keyboard.press("Escape");
      await page.locator(editor).waitFor({ state: "detached" });
      equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "new-connection", "focus back on the opener");

      await page.keyboard.press("Space");
      await page.locator(editor).waitFor();
      const name = `Keyboard made ${Date.now()}`;
      for (const [id, value] of [
        ["conn-name", name],
        ["conn-host", m.host],
        ["conn-port", String(m.port)],
        ["conn-user", m.username],
        ["conn-password", m.password],
        ["conn-database", m.database],
      ]) {
        await tabTo(page, id, editor);
        await typeInto(page, value);
      }
      check(!/\{\w+\}/.test(await page.getByTestId("conn-queries-hint").textContent()), "the queries-folder hint has no placeholder left");
      await tabTo(page, "editor-test", editor);
      await page.keyboard.press("Enter");
      const result = page.getByTestId("editor-test-result");
      await result.waitFor({ timeout: 20000 });
      await page.waitForFunction(() => !/\.\.\.$/.test(document.querySelector("[data-testid=editor-test-result]")?.textContent ?? "..."), null, { timeout: 20000 });
      // The test kept its button's place: the next Tab goes on to Cancel beside it.
      equal(await focused(page).then((f) => f.testid), "editor-test", "focus on Test Connection after its run");
      await page.keyboard.press("Tab");
      equal(await focused(page).then((f) => f.text), "Cancel", "the Tab after the test");
      await tabTo(page, "editor-save", editor);
      await page.keyboard.press("Enter");
      await page.locator(editor).waitFor({ state: "detached", timeout: 10000 });
      await page.getByTestId("conn-card").filter({ hasText: name }).waitFor();
      const saved = await h.evaluate(() => QuorIpc.invoke("load_connections"));
      const made = saved.find((c) => c.name === name);
      check(!!made, "the profile typed by keyboard is saved");
      equal([made?.host, Number(made?.port), made?.username, made?.database], [m.host, m.port, m.username, m.database], "saved fields");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("keyboard: Tab stays inside each dialog the menus and toolbar open, and Escape closes it", async () => {
    const conn = { ...m, id: "e2e-kb-dialogs", name: "Keyboard dialogs" };
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    const texts = await loadTexts(root);
    const T = (key) => texts[key][3];
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      const menu = async (title, entry) => {
        await page.getByTestId("menu-bar").locator(".menu-item").filter({ hasText: T(title) }).first().click();
        await page.locator(".menu-drop .menu-entry").filter({ hasText: T(entry) }).first().dispatchEvent("mousedown");
      };
      const tool = async (testid) => {
        const direct = page.getByTestId("toolbar").getByTestId(testid);
        if (await direct.isVisible()) return direct.click();
        await page.getByTestId("toolbar").getByTestId("toolbar-more").click();
        await page.getByTestId("toolbar-more-menu").getByTestId(testid).click();
      };
      const dialogs = [
        ["settings-dialog", () => tool("tb-settings")],
        ["shortcuts-dialog", () => menu("menuHelp", "menuShortcuts")],
        ["about-dialog", () => menu("menuHelp", "menuAbout")],
        ["ticket-dialog", () => menu("menuHelp", "menuReportBug")],
        ["conn-transfer-dialog", () => menu("menuFile", "connExpTitle")],
      ];
      for (const [id, open] of dialogs) {
        await open();
        const box = `[data-testid=${id}]`;
        await page.locator(box).waitFor();
        await tabAround(page, box, 25);
        await page.keyboard.press("Escape");
        await page.locator(box).waitFor({ state: "detached", timeout: 5000 });
      }
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await own.close();
    }
  });

  test("keyboard: the import wizard done by keyboard alone over a table grid, Tab kept inside, Escape asks with the keeping button focused", async () => {
    const conn = { ...m, id: "e2e-kb-import", name: "Keyboard import" };
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run("DROP TABLE IF EXISTS kb_imported");
    await run("DROP TABLE IF EXISTS kb_grid");
    await run("CREATE TABLE kb_grid (id INT PRIMARY KEY, label VARCHAR(20))");
    await run("INSERT INTO kb_grid VALUES (1, 'one'), (2, 'two')");
    await run("INSERT INTO kb_grid SELECT seq, CONCAT('row ', seq) FROM seq_3_to_300");
    const csv = path.join(dir, "keyboard.csv");
    fs.writeFileSync(csv, "id,label\n1,alpha\n2,beta\n3,gamma\n");
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      // Listening turns the browser's file chooser interception on, which
      // Playwright does without waiting: begun here, it is on long before
      // the Enter that opens the chooser.
      const chooser = new Promise((resolve) => page.once("filechooser", resolve));
      const tree = page.getByTestId("database-tree");
      const row = (label) => tree.getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText(label, { exact: true }) });
      await row(conn.database).first().waitFor({ timeout: 10000 });
      const listed = await row("kb_grid").first().waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!listed) await row(conn.database).first().click();
      await row("kb_grid").first().click();
      const grid = page.getByTestId("table-data").last();
      await grid.locator('tr[data-row="0"]').waitFor({ timeout: 10000 });
      // One row a page, in the middle of 300 pages: the pager shows all of its
      // controls, and at 1024 wide none is cut off.
      await grid.getByTestId("grid-page-size").fill("1");
      await grid.getByTestId("grid-page-size").press("Enter");
      await grid.getByTestId("grid-next-page").waitFor();
      await grid.getByTestId("grid-page-input").fill("150");
      await grid.getByTestId("grid-page-input").press("Enter");
      await grid.getByTestId("grid-page-150").waitFor();
      await page.setViewportSize({ width: 1024, height: 768 });
      const cut = await grid.evaluate((g) => {
        const bar = g.querySelector(".grid-paging");
        const box = bar.getBoundingClientRect();
        return [...bar.children]
          .filter((c) => c.getBoundingClientRect().width > 0)
          .filter((c) => {
            const r = c.getBoundingClientRect();
            return r.right > Math.min(box.right, window.innerWidth) + 0.5 || r.bottom > Math.min(box.bottom, window.innerHeight) + 0.5;
          })
          .map((c) => c.getAttribute("data-testid") || c.textContent.trim());
      });
      equal(cut, [], "pager controls cut off at 1024 wide");
      await page.setViewportSize({ width: 1366, height: 768 });
      await row(conn.database).first().click();

      const wizard = "[data-testid=import-wizard]";
      await tabTo(page, "tb-import", "body", { max: 200 });
      await page.keyboard.press("Enter");
      await page.locator(wizard).waitFor();
      await page.locator(`${wizard} [data-testid=imp-db] option[value="${conn.database}"]`).waitFor({ state: "attached", timeout: 10000 });

      // Nothing of the grid behind is drawn over the wizard's fields.
      const covered = async (ids) =>
        page.evaluate(
          ([ids, wizard]) => {
            const box = document.querySelector(wizard);
            const out = [];
            for (const id of ids)
              for (const el of document.querySelectorAll(`${wizard} [data-testid=${id}]`)) {
                const r = el.getBoundingClientRect();
                if (r.width === 0) continue;
                for (const [x, y] of [[r.left + 3, r.top + 3], [r.left + r.width / 2, r.top + r.height / 2], [r.right - 3, r.bottom - 3]]) {
                  const hit = document.elementFromPoint(x, y);
                  if (hit && !box.contains(hit)) out.push(`${id} under ${hit.tagName.toLowerCase()}.${hit.className}`);
                }
              }
            return out;
          },
          [ids, wizard],
        );
      for (const width of [1366, 1024]) {
        await page.setViewportSize({ width, height: 768 });
        equal(await covered(["imp-db", "imp-drop", "imp-delimiter"]), [], `first step's fields clear at ${width}`);
      }
      await page.setViewportSize({ width: 1366, height: 768 });

      await tabTo(page, "imp-drop", wizard);
      await page.keyboard.press("Enter");
      const opened = await Promise.race([chooser, new Promise((resolve) => setTimeout(resolve, 30000, null))]);
      if (!opened) throw new Error("Enter on the file field opened no file chooser within 30 s");
      await opened.setFiles(csv);
      await page.locator(`${wizard} [data-testid=imp-drop]`).filter({ hasText: "keyboard.csv" }).waitFor();

      // Escape with a setup to lose asks; Enter there keeps the wizard.
      await page.keyboard.press("Escape");
      const question = page.getByTestId("queued-dialog");
      await question.waitFor();
      equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "dialog-cancel", "the button that keeps the work has focus");
      await page.keyboard.press("Enter");
      await question.waitFor({ state: "detached" });
      equal(await page.locator(wizard).count(), 1, "Escape then Enter keeps the wizard");
      await tabAround(page, wizard, 30);

      await tabTo(page, "imp-preview", wizard);
      await page.keyboard.press("Enter");
      await page.locator(`${wizard} [data-testid=imp-found]`).waitFor({ timeout: 15000 });
      await tabTo(page, "imp-next", wizard);
      await page.keyboard.press("Enter");
      await page.locator(`${wizard} [data-testid=imp-target-step]`).waitFor();
      for (const width of [1366, 1024]) {
        await page.setViewportSize({ width, height: 768 });
        equal(await covered(["imp-table-name", "imp-field-type"]), [], `target step's fields clear at ${width}`);
      }
      await page.setViewportSize({ width: 1366, height: 768 });
      await tabTo(page, "imp-table-name", wizard);
      await typeInto(page, "kb_imported");
      await tabTo(page, "imp-import", wizard);
      await page.keyboard.press("Enter");
      await page.locator(`${wizard} [data-testid=imp-result]`).waitFor({ timeout: 30000 });
      equal(await page.locator(`${wizard} [data-testid=imp-result-errors]`).count(), 0, "no errors");
      const rows = (await run("SELECT id, label FROM kb_imported ORDER BY id")).rows.map((r) => r.map(String));
      equal(rows, [["1", "alpha"], ["2", "beta"], ["3", "gamma"]], "the rows imported by keyboard");
      await tabTo(page, "imp-close", wizard);
      await page.keyboard.press("Enter");
      await page.locator(wizard).waitFor({ state: "detached" });
      equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "tb-import", "focus back on the opener");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await run("DROP TABLE IF EXISTS kb_imported").catch(() => null);
      await run("DROP TABLE IF EXISTS kb_grid").catch(() => null);
      await own.close();
    }
  });

  test("keyboard: from the connection manager by keys alone: the profile, the menu bar, the tree and its submenus, the grid's moves, edit, save, sort and menus", async () => {
    const conn = { ...m, id: "e2e-kb-walk", name: "Keyboard walk", database: "kb_walk" };
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql, db = conn.database) => h.evaluate(([conn, db, sql]) => QuorIpc.invoke("execute_query", { conn, database: db, sql }), [conn, db, sql]);
    await run("DROP DATABASE IF EXISTS kb_walk", m.database);
    await run("CREATE DATABASE kb_walk", m.database);
    await run("CREATE TABLE kb_items (id INT PRIMARY KEY, name VARCHAR(20))");
    await run("INSERT INTO kb_items VALUES (1, 'apple'), (2, 'banana'), (3, 'cherry')");
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    // A small screen: the menus must fit it, their submenus too.
    const context = await browser.newContext({ viewport: { width: 1024, height: 640 }, permissions: ["clipboard-read", "clipboard-write"] });
    try {
      const page = await startScreen(context, address);
      const P = `conn::${conn.id}::kb_walk`;
      await pressUntil(page, "Tab", (f) => f.testid === "conn-card" && f.label === conn.name);
      await page.keyboard.press("Enter");
      await page.getByTestId("workspace").waitFor();

      // The menu bar: F10 takes it, the arrows open and walk it, Enter chooses.
      await page.keyboard.press("F10");
      equal((await focused(page)).text, "File", "F10 focuses the first menu");
      await page.keyboard.press("End");
      await page.keyboard.press("ArrowDown");
      await pressUntil(page, "ArrowDown", (f) => f.text.startsWith("Keyboard Shortcuts"), 4);
      await page.keyboard.press("Enter");
      await page.getByTestId("shortcuts-dialog").waitFor();
      await page.keyboard.press("Escape");
      await page.getByTestId("shortcuts-dialog").waitFor({ state: "detached" });
      await page.keyboard.press("F10");
      for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowRight");
      equal((await focused(page)).text, "View", "the fifth menu");
      await page.keyboard.press("Enter");
      equal((await focused(page)).text, "Compact View", "Enter opens the menu at its first entry");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.documentElement.classList.contains("compact"));
      await page.keyboard.press("Alt");
      equal((await focused(page)).text, "File", "Alt alone takes the bar too");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.press("ArrowDown");
      check((await focused(page)).text.includes("Compact View"), "Down opens the menu");
      await page.keyboard.press("ArrowLeft");
      check((await focused(page)).text.startsWith("Query Console"), "Left opens the menu before it");
      await page.keyboard.press("ArrowRight");
      check((await focused(page)).text.includes("Compact View"), "and Right the one after it");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.documentElement.classList.contains("compact"));

      // The tree: one Tab stop; the arrows move, open and step in.
      await pressUntil(page, "Tab", (f) => f.testid === "tree-row");
      await pressUntil(page, "ArrowDown", (f) => f.node === P);
      await page.keyboard.press("ArrowRight");
      await nodeRow(page, `${P}::tables`).waitFor({ timeout: 10000 });
      await page.keyboard.press("ArrowRight");
      equal((await focused(page)).node, `${P}::tables`, "Right steps into the open database");
      await page.keyboard.press("ArrowRight");
      equal((await focused(page)).node, `${P}::kb_items`, "and into its tables");
      await page.keyboard.press("Enter");
      const grid = page.locator(`[data-screen-of=${JSON.stringify(`table::${conn.id}::kb_walk::kb_items`)}] [data-testid=table-data]`);
      await grid.locator('tr[data-row="2"]').waitFor({ timeout: 10000 });
      equal((await focused(page)).node, `${P}::kb_items`, "the keys stay in the tree after opening");

      // Its menu by key, each submenu's entries reached by the arrows.
      const menu = page.getByTestId("tree-menu");
      const inMenu = async (label, action, dialog) => {
        await page.keyboard.press("Shift+F10");
        await menu.waitFor();
        equal((await focused(page)).action, "openData", "the menu opens on its first entry");
        await pressUntil(page, "ArrowDown", (f) => f.text.startsWith(label), 30);
        await page.keyboard.press("ArrowRight");
        await pressUntil(page, "ArrowDown", (f) => f.action === action, 4);
        await page.keyboard.press("Enter");
        await page.getByTestId(dialog).waitFor();
        await menu.waitFor({ state: "detached" });
      };
      await inMenu("Dump SQL file", "dump:sample", "sample-dump-dialog");
      await page.keyboard.press("Escape");
      await page.getByTestId("sample-dump-dialog").waitFor({ state: "detached" });
      equal((await focused(page)).node, `${P}::kb_items`, "focus back on the row");
      await inMenu("Maintenance", "maintenance:analyze", "maintenance-dialog");
      const maint = "[data-testid=maintenance-dialog]";
      await tabTo(page, "maint-run", maint, { back: true });
      await page.keyboard.press("Enter");
      await page.locator(`${maint} td`, { hasText: "kb_items" }).first().waitFor({ timeout: 15000 });
      await page.keyboard.press("Escape");
      await page.locator(maint).waitFor({ state: "detached" });

      // The grid: one Tab stop, entered at its first cell.
      await pressUntil(page, "Tab", (f) => f.testid === "grid-body");
      const anchor = grid.locator(".grid-anchor");
      equal(await anchor.textContent(), "1", "the grid's keys start at its first cell");
      await page.keyboard.press("ArrowRight");
      equal(await anchor.textContent(), "apple", "Right moves to the next cell");
      await page.keyboard.press("Enter");
      equal((await focused(page)).testid, "grid-editor", "Enter edits the cell");
      await typeInto(page, "avocado");
      await page.keyboard.press("Enter");
      equal(await anchor.textContent(), "banana", "Enter writes and moves down");
      await until(async () => (await focused(page)).testid === "grid-body", "the keys back in the grid");
      await page.keyboard.press("Control+s");
      await until(async () => (await run("SELECT name FROM kb_items WHERE id = 1")).rows[0][0] === "avocado", "the saved cell in the table");
      // Up from the first row reaches the header; its menu sorts.
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowUp");
      check((await grid.locator(".grid-head-focus").textContent()).startsWith("name"), "the header of the column has the keys");
      await page.keyboard.press("Shift+F10");
      await grid.getByTestId("grid-col-menu").waitFor();
      equal((await focused(page)).testid, "grid-col-sort-asc", "the column menu opens on its first entry");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await until(async () => (await grid.locator('tr[data-row] td[data-col="1"]').allTextContents()).join(",") === "cherry,banana,avocado", "the rows sorted descending by the server");
      // The cell menu, and its Copy as submenu by the arrows.
      await page.keyboard.press("ArrowDown");
      equal(await anchor.textContent(), "cherry", "Down from the header goes to the first row");
      await page.keyboard.press("ContextMenu");
      await grid.getByTestId("grid-row-menu").waitFor();
      await pressUntil(page, "ArrowDown", (f) => f.testid === "grid-copy-as", 6);
      await page.keyboard.press("ArrowRight");
      equal((await focused(page)).testid, "grid-copy-insert", "Right opens Copy as");
      await page.keyboard.press("Enter");
      await grid.getByTestId("grid-row-menu").waitFor({ state: "detached" });
      equal(await page.evaluate(() => navigator.clipboard.readText()), "INSERT INTO `kb_items` (`id`, `name`) VALUES ('3', 'cherry');", "the row copied as INSERT");
      equal((await focused(page)).testid, "grid-body", "the keys back in the grid after the menu");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await run("DROP DATABASE IF EXISTS kb_walk", m.database).catch(() => null);
      await own.close();
    }
  });

  test("keyboard: the transfer wizard, the scheduler, backup and restore opened from the tree's menu and done by keys alone", async () => {
    const conn = { ...m, id: "e2e-kb-tools", name: "Keyboard tools", database: "kb_tools" };
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql, db = conn.database) => h.evaluate(([conn, db, sql]) => QuorIpc.invoke("execute_query", { conn, database: db, sql }), [conn, db, sql]);
    const count = async (db) => Number((await run("SELECT COUNT(*) FROM kb_src", db)).rows[0][0]);
    for (const db of ["kb_tools", "kb_tools_copy"]) await run(`DROP DATABASE IF EXISTS ${db}`, m.database);
    await run("CREATE DATABASE kb_tools", m.database);
    await run("CREATE TABLE kb_src (id INT PRIMARY KEY, v VARCHAR(10))");
    await run("INSERT INTO kb_src VALUES (1, 'x'), (2, 'y'), (3, 'z')");
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    const dump = path.join(dir, "kb_tools_backup.sql");
    const scheduled = path.join(dir, "kb_tools_scheduled.sql");
    for (const f of [dump, scheduled]) fs.rmSync(f, { force: true });
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    await answerPickers(context, { pick_sql_file: () => ({ path: dump, filename: path.basename(dump) }) });
    try {
      const page = await startScreen(context, address);
      const P = `conn::${conn.id}::kb_tools`;
      await pressUntil(page, "Tab", (f) => f.testid === "conn-card" && f.label === conn.name);
      await page.keyboard.press("Enter");
      await page.getByTestId("workspace").waitFor();
      await nodeRow(page, P).waitFor({ timeout: 10000 });
      await pressUntil(page, "Tab", (f) => f.testid === "tree-row");
      await pressUntil(page, "ArrowDown", (f) => f.node === P);
      // The database's menu, back from each tool to the tree by Shift+Tab.
      const fromMenu = async (label, screen) => {
        await pressUntil(page, "Shift+Tab", (f) => f.node === P, 80);
        await page.keyboard.press("Shift+F10");
        await page.getByTestId("tree-menu").waitFor();
        await pressUntil(page, "ArrowDown", (f) => f.text === label, 30);
        await page.keyboard.press("Enter");
        await page.getByTestId(screen).last().waitFor();
      };

      await fromMenu("Data Transfer", "transfer-wizard");
      const wizard = "[data-testid=transfer-wizard]";
      await tabInto(page, wizard);
      // The worker's other tests save profiles of other servers: the arrows
      // go on until this profile is the target.
      await tabTo(page, "dt-dst-conn", wizard);
      const chosen = () => page.evaluate(() => document.activeElement?.value ?? "");
      for (let i = 0; i < 40 && (await chosen()) !== conn.id; i++) await page.keyboard.press("ArrowDown");
      equal(await chosen(), conn.id, "the target connection chosen by the arrows");
      await tabTo(page, "dt-dst-db", wizard);
      await typeInto(page, "kb_tools_copy");
      await tabTo(page, "dt-next", wizard);
      await page.keyboard.press("Enter");
      // The keys go on in the objects step once it has read them.
      await page.locator(`${wizard} [data-testid=dt-group-tables-all]`).waitFor();
      check(await page.evaluate((w) => document.querySelector(w).contains(document.activeElement), wizard), "focus in the objects step");
      await tabTo(page, "dt-group-tables-all", wizard);
      await page.keyboard.press("Space");
      await tabTo(page, "dt-next", wizard);
      await page.keyboard.press("Enter");
      await tabTo(page, "dt-start", wizard);
      await page.waitForFunction(() => !document.querySelector("[data-testid=dt-start]")?.disabled);
      await page.keyboard.press("Enter");
      await page.locator(`${wizard} [data-testid=dt-run-title]`, { hasText: "Transfer finished" }).waitFor({ timeout: 30000 });
      const report = await page.locator(wizard).innerText();
      check(report.includes("1 table, 3 rows"), `the transfer's report: ${report}`);
      check((await page.locator(`${wizard} [data-testid=dt-strip]`).innerText()).includes("kb_tools_copy"), `the target: ${report}`);
      equal(await count("kb_tools_copy"), 3, "the rows the transfer copied");

      await fromMenu("Task Scheduler", "task-scheduler");
      const tab = "[data-testid=task-scheduler]";
      await tabInto(page, tab);
      await tabTo(page, "sch-new", tab);
      await page.keyboard.press("Enter");
      const ed = "[data-testid=sch-editor]";
      await page.locator(ed).waitFor();
      // Both ways round, Tab stays in the editor.
      await tabTo(page, "sch-save", ed, { back: true });
      await tabTo(page, "sch-name", ed);
      await typeInto(page, "Keyed backup");
      await tabTo(page, "sch-action", ed);
      await page.keyboard.type("b");
      await tabTo(page, "sch-output", ed);
      await typeInto(page, scheduled);
      await tabTo(page, "sch-save", ed);
      await page.keyboard.press("Enter");
      await page.locator(ed).waitFor({ state: "detached" });
      const row = page.getByTestId("sch-task").filter({ hasText: "Keyed backup" });
      await row.waitFor();
      equal(await row.getByTestId("sch-detail").textContent(), scheduled, "the task's card names its file");
      await tabTo(page, "sch-run", tab);
      await page.keyboard.press("Enter");
      await page.getByTestId("queued-dialog").waitFor({ timeout: 30000 });
      await page.keyboard.press("Enter");
      await page.getByTestId("queued-dialog").waitFor({ state: "detached" });
      check(/CREATE TABLE[^\n]*kb_src/.test(fs.readFileSync(scheduled, "utf8")), "the scheduled backup's file");

      await fromMenu("Backup / Restore", "backup-restore");
      const br = "[data-testid=backup-restore]";
      await tabInto(page, br);
      await tabTo(page, "br-path", br);
      await typeInto(page, dump);
      await tabTo(page, "br-run-backup", br);
      await page.keyboard.press("Enter");
      await page.locator(`${br} [data-testid=br-message].ok`).waitFor({ timeout: 30000 });
      check(/INSERT INTO[^\n]*kb_src/.test(fs.readFileSync(dump, "utf8")), "the backup's rows");
      await run("DELETE FROM kb_src WHERE id = 3");
      await tabTo(page, "br-mode-restore", br, { back: true });
      await page.keyboard.press("Enter");
      await tabTo(page, "br-pick-file", br);
      await page.keyboard.press("Enter");
      await page.locator(`${br} [data-testid=br-file-name]`, { hasText: path.basename(dump) }).waitFor();
      await tabTo(page, "br-run-restore", br);
      await page.keyboard.press("Enter");
      // The question waits on Cancel; Tab goes on to the button that restores.
      await page.getByTestId("queued-dialog").waitFor();
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page.locator(`${br} [data-testid=br-message].ok`).waitFor({ timeout: 30000 });
      equal(await count("kb_tools"), 3, "the restore put the deleted row back");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await h.evaluate(() => QuorIpc.invoke("list_scheduled_tasks")).then((tasks) =>
        Promise.all(tasks.filter((t) => t.conn_id === conn.id).map((t) => h.evaluate((id) => QuorIpc.invoke("delete_scheduled_task", { id }), t.id))),
      ).catch(() => null);
      for (const db of ["kb_tools", "kb_tools_copy"]) await run(`DROP DATABASE IF EXISTS ${db}`, m.database).catch(() => null);
      await own.close();
    }
  });

  test("keyboard: Enter in the New Database dialog creates it once and presses nothing the focus returns to", async () => {
    const conn = { ...m, id: "e2e-kb-once", name: "Keyboard once", database: "kb_once" };
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql, db = conn.database) => h.evaluate(([conn, db, sql]) => QuorIpc.invoke("execute_query", { conn, database: db, sql }), [conn, db, sql]);
    for (const db of ["kb_once", "kb_once_new"]) await run(`DROP DATABASE IF EXISTS ${db}`, m.database);
    await run("CREATE DATABASE kb_once", m.database);
    await run("CREATE TABLE kb_log (id INT AUTO_INCREMENT PRIMARY KEY)");
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await expandDb(page, conn.id, "kb_once");
      await page.getByTestId("tb-new-query").click();
      const editor = page.locator(".tab-screen:not(.hidden) .cm-content");
      await editor.click();
      await page.keyboard.insertText("INSERT INTO kb_log () VALUES ()");
      // The Run button pressed, and so focused, when the dialog opens.
      const runButton = page.locator(".tab-screen:not(.hidden) [data-testid=sql-run]");
      await runButton.click();
      await until(async () => (await run("SELECT COUNT(*) FROM kb_log")).rows[0][0] === "1", "the statement's row");
      await page.locator(".tab-screen:not(.hidden) [data-testid=sql-running]").waitFor({ state: "detached" });
      equal(await page.evaluate(() => document.activeElement?.getAttribute("data-testid")), "sql-run", "the Run button has focus");
      await nodeRow(page, `conn::${conn.id}`).click({ button: "right" });
      await pressEntry(page, page.getByTestId("tree-menu"), "createDb");
      await page.getByTestId("create-db-dialog").waitFor();
      await page.keyboard.type("kb_once_new");
      await page.keyboard.press("Enter");
      await page.getByTestId("create-db-dialog").waitFor({ state: "detached" });
      await nodeRow(page, `conn::${conn.id}::kb_once_new`).waitFor({ timeout: 15000 });
      await page.locator(".tab-screen:not(.hidden) [data-testid=sql-running]").waitFor({ state: "detached" });
      equal((await run("SELECT COUNT(*) FROM kb_log")).rows, [["1"]], "the Run button's statement ran once");
      // The dialog's opener, the row its menu was opened on, has the focus back.
      equal((await focused(page)).node, `conn::${conn.id}`, "focus back on the opener");
      equal((await run("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'kb_once_new'", m.database)).rows, [["1"]], "the database made");
      equal(page.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      for (const db of ["kb_once", "kb_once_new"]) await run(`DROP DATABASE IF EXISTS ${db}`, m.database).catch(() => null);
      await own.close();
    }
  });
}
