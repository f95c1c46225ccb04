// Browser test of a MariaDB profile that goes through the HTTP tunnel: made
// in the connection editor, its endpoint script downloaded into the folder
// that the PHP server of scripts/testenv serves, checked, saved, then its
// tree browsed and a row of a table edited in the grid. Registered by
// browser_test.mjs; the save dialog's answer comes from tests/e2e/run.
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { fillEditor, saveEditor } from "./connections_test.mjs";
import { openWorkspace, serverProfiles, startScreen } from "./pages.mjs";

export function register({ test, check, equal, browser, address, work, harness }) {
  const env = process.env;
  const mariadb = serverProfiles().mariadb;
  if (!mariadb || !env.QUORSQL_TEST_PHP_DIR || !env.QUORSQL_TEST_PHP_URL) {
    if (env.CI === "true")
      test("tunnel test finds the test servers (QUORSQL_TEST_MYSQL_*, QUORSQL_TEST_PHP_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST / QUORSQL_TEST_PHP_DIR are not set");
      });
    else console.log("skip tunnel test: source the env file of scripts/testenv to run it");
    return;
  }
  // The run script answers the script's save dialog with this file of the
  // served folder.
  const script = path.join(env.QUORSQL_TEST_PHP_DIR, "quor_e2e_tunnel.php");
  const url = `${env.QUORSQL_TEST_PHP_URL}/quor_e2e_tunnel.php`;

  test("an HTTP-tunnel profile made in the editor: script downloaded and checked, saved, tree browsed, a row edited", async () => {
    const tag = `tun${randomBytes(4).toString("hex")}`;
    const table = `${tag}_notes`;
    const name = `${tag} Tunnel`;
    const direct = { id: `${tag}-direct`, name: "direct", ...mariadb };
    const h = await harness(await browser.newContext({ bypassCSP: true }));
    const sql = (text) => h.evaluate(([conn, text]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql: text }), [direct, text]);
    rmSync(script, { force: true });
    const context = await browser.newContext();
    try {
      await sql(`CREATE TABLE \`${table}\` (id INT PRIMARY KEY, note VARCHAR(40))`);
      await sql(`INSERT INTO \`${table}\` VALUES (1, 'first'), (2, 'second')`);

      const start = await startScreen(context, address);
      const editor = await fillEditor(start, { ...mariadb, name });
      await editor.getByTestId("conn-database").fill(mariadb.database);
      await editor.locator("[data-tab=http]").click();
      await editor.getByTestId("http-enable").check();

      // The script goes where the save dialog says, bound to the profile's key.
      await editor.getByTestId("http-download").click();
      await start.waitForFunction((p) => document.body.innerText.includes(p), script, { timeout: 10000 });
      check(existsSync(script), `the script was written to ${script}`);
      const php = readFileSync(script, "utf8");
      check(php.startsWith("<?php"), "the file is a PHP script");

      await editor.getByTestId("http-url").fill(url);
      await editor.getByTestId("http-check").click();
      const box = editor.getByTestId("http-box");
      await box.waitFor({ timeout: 20000 });
      const boxText = await box.textContent();
      equal(await box.getAttribute("class"), "check-box ok", `the check passes (${boxText})`);
      check(boxText.includes("mysqli ✓"), `the check names the endpoint's PHP (${boxText})`);

      await saveEditor(editor);
      // The saved profile carries the key of the downloaded script, and the
      // endpoint behind it speaks the program's own protocol (5).
      const saved = (await h.evaluate(() => QuorIpc.invoke("load_connections", {}))).find((c) => c.name === name);
      check(saved && saved.http_tunnel && saved.http_tunnel.enabled, "the profile is saved with its tunnel on");
      equal(saved.http_tunnel.url, url, "tunnel url");
      check(/^[0-9a-f]{64}$/.test(saved.http_tunnel.key) && php.includes(saved.http_tunnel.key), "the profile holds the script's key");
      const ping = await h.evaluate((conn) => QuorIpc.invoke("tunnel_ping", { conn }), saved);
      equal(ping.protocol, 5, "endpoint protocol");
      equal(ping.app_protocol, 5, "the program's protocol");
      await start.close();

      // The tree and the grid of the saved profile, every statement through the tunnel.
      const ws = await openWorkspace(context, address, name);
      const tree = ws.getByTestId("database-tree");
      const row = (label) => tree.getByTestId("tree-row").filter({ has: ws.locator(".tree-label").getByText(label, { exact: true }) });
      const open = async (label, child) => {
        const shown = await row(child).first().waitFor({ timeout: 3000 }).then(() => true, () => false);
        if (!shown) await row(label).first().click();
        await row(child).first().waitFor({ timeout: 15000 });
      };
      try {
        await row(name).first().waitFor({ timeout: 10000 });
        await open(name, mariadb.database);
        await open(mariadb.database, table);
      } catch (e) {
        throw new Error(`${e.message}\npage: ${(await ws.locator("body").innerText()).slice(0, 600)}\nconsole: ${ws.consoleErrors.join(" | ")}`);
      }
      await row(table).first().click();
      const grid = ws.getByTestId("table-data").last();
      await grid.locator('tr[data-row="0"]').waitFor({ timeout: 15000 });
      const cell = (r, c) => grid.locator(`tr[data-row="${r}"] td[data-col="${c}"]`);
      await ws.waitForFunction(() => {
        const g = [...document.querySelectorAll("[data-testid=table-data]")].pop();
        return g && g.querySelectorAll("tbody tr[data-row]").length === 2;
      }, null, { timeout: 10000 });

      const tricky = "it's a \\ ? test";
      const target = (await cell(0, 0).textContent()) === "1" ? 0 : 1;
      await cell(target, 1).dblclick();
      await grid.getByTestId("grid-editor").fill(tricky);
      await grid.getByTestId("grid-editor").press("Enter");
      await grid.getByTestId("grid-save").click();
      await ws.waitForFunction(() => {
        const g = [...document.querySelectorAll("[data-testid=table-data]")].pop();
        const btn = g?.querySelector("[data-testid=grid-save]");
        // Done: a message, or nothing pending and the button no longer busy
        // (it is disabled while it saves, too).
        if (g?.querySelector("[data-testid=grid-save-msg]")) return true;
        return !!btn?.disabled && btn.getAttribute("aria-busy") !== "true" && !g.querySelector("[data-testid=grid-pending]");
      }, null, { timeout: 20000 });
      const msg = grid.getByTestId("grid-save-msg");
      if (await msg.count()) throw new Error(`save failed: ${await msg.textContent()}`);
      const stored = await sql(`SELECT id, note FROM \`${table}\` ORDER BY id`);
      equal(stored.rows, [["1", tricky], ["2", "second"]], "the row as stored");
      equal(ws.consoleErrors, [], "console errors");
    } finally {
      await context.close();
      await sql(`DROP TABLE IF EXISTS \`${table}\``).catch(() => {});
      await h.context().close();
      rmSync(script, { force: true });
    }
  });
}
