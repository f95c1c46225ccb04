// Browser tests of the dialogs by keyboard alone: the connection editor and
// the import wizard done start to finish with Tab, Enter, Space and typing;
// Tab never leaves an open dialog; Escape closes or asks with the button
// that keeps the work focused; and nothing of the page behind is drawn over
// the wizard. Registered by browser_test.mjs.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { loadTexts, openWorkspace, serverProfiles, startScreen } from "./pages.mjs";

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
}
