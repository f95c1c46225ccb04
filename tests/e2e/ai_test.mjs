// Browser tests of the AI connections tab and the AI assistant panel
// against the real program, MariaDB of scripts/testenv and a loopback
// provider stub that answers in the OpenAI chat format. Registered by
// browser_test.mjs.
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";

// Answers every chat request with `reply` and keeps what it received.
function providerStub(reply) {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, auth: req.headers.authorization, body: body ? JSON.parse(body) : null });
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: reply } }] }));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, seen, port: server.address().port })));
}

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb) {
    if (process.env.CI === "true")
      test("ai tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST is not set");
      });
    else console.log("skip ai tests: source the env file of scripts/testenv to run them");
    return;
  }
  const conn = { ...servers.mariadb, id: "e2e-ai-mariadb", name: "AI MariaDB" };
  const token = "sk-e2e-very-secret-4711";
  const reply = "Here you go:\n```sql\nSELECT 1\n```\nor better\n```sql\nSELECT id, note FROM ai_orders WHERE id > 1\n```";

  test("ai: a saved AI connection keeps its key unreadable; a question is previewed, answered and its SQL taken into the editor", async () => {
    const stub = await providerStub(reply);
    const own = await browser.newContext({ bypassCSP: true });
    const h = await harness(own);
    const run = (sql) => h.evaluate(([conn, sql]) => QuorIpc.invoke("execute_query", { conn, database: conn.database, sql }), [conn, sql]);
    await h.evaluate((conn) => QuorIpc.invoke("save_connection", { conn }), conn);
    await run("DROP TABLE IF EXISTS ai_orders");
    await run("CREATE TABLE ai_orders (id INT PRIMARY KEY, note VARCHAR(20) NOT NULL, extra TEXT)");
    await run("INSERT INTO ai_orders VALUES (1, 'first', NULL), (2, 'second', 'x'), (3, 'third', 'y'), (4, 'fourth', 'z')");
    await own.close();

    const context = await browser.newContext({ viewport: { width: 1920, height: 950 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await page.getByTestId("tb-settings").click();
      await page.locator(".modal-tab").filter({ hasText: "AI connections" }).click();
      const ai = page.getByTestId("settings-ai");
      await ai.getByTestId("ai-conn-new").click();
      const save = ai.getByTestId("ai-conn-save");
      await ai.getByTestId("ai-conn-name").fill("Stub provider");
      await ai.getByTestId("ai-conn-url").fill(`http://127.0.0.1:${stub.port}/v1`);
      await ai.getByTestId("ai-conn-model").fill("stub-model");
      check(await save.isDisabled(), "save is disabled without a key");
      await ai.getByTestId("ai-conn-token").fill(token);
      await ai.getByTestId("ai-conn-send-sample").check();
      await save.click();
      await ai.getByTestId("ai-conn-row").filter({ hasText: "Stub provider" }).waitFor();
      check((await ai.getByTestId("ai-conn-row").textContent()).includes(`stub-model · http://127.0.0.1:${stub.port}/v1`), "the row names model and address");

      // Stored through the back end with the key encrypted.
      const file = path.join(work, "data", "com.quorsql.app", "ai_connections.json");
      let stored = "";
      for (let i = 0; i < 50 && !stored.includes("Stub provider"); i++) {
        await new Promise((r) => setTimeout(r, 100));
        try {
          stored = readFileSync(file, "utf8");
        } catch {}
      }
      check(stored.includes("Stub provider"), "ai_connections.json holds the connection");
      check(!stored.includes(token) && !stored.includes("4711"), "the key is not readable in the stored file");
      check(/"token"\s*:\s*"enc:/.test(stored), `the key is stored encrypted: ${stored}`);

      // Editing never shows the saved key; an empty field keeps it.
      await ai.getByTestId("ai-conn-edit").click();
      equal(await ai.getByTestId("ai-conn-token").inputValue(), "", "key field when editing");
      check(!(await save.isDisabled()), "save keeps the saved key");
      await ai.getByTestId("ai-conn-model").fill("stub-model-2");
      await save.click();
      await ai.getByTestId("ai-conn-row").filter({ hasText: "stub-model-2" }).waitFor();
      await page.locator(".modal-foot button").filter({ hasText: "Close" }).click();

      // The editor on the test table, with the panel open.
      await page.getByTestId("tb-new-query").click();
      const editor = page.getByTestId("sql-editor-tab").last();
      await editor.waitFor();
      await editor.getByTestId("sql-db-select").locator(`option[value="${conn.database}"]`).waitFor({ state: "attached" });
      await editor.getByTestId("sql-db-select").selectOption(conn.database);
      await editor.locator(".cm-content").click();
      await page.keyboard.insertText("SELECT * FROM `ai_orders` WHERE id < 3");
      await page.getByTestId("sql-ai-toggle").last().click();
      const panel = page.getByTestId("ai-panel");
      await panel.waitFor();
      await panel.getByTestId("ai-panel-chip").filter({ hasText: "ai_orders" }).waitFor({ timeout: 15000 });
      check(await panel.getByTestId("ai-panel-include-sql").isChecked(), "include-SQL is on for a non-blank text");
      await panel.getByTestId("ai-panel-question").fill("Only the notes after the first order");

      await panel.getByTestId("ai-panel-preview").click();
      const previewText = await page.getByTestId("ai-preview-text").textContent();
      const preview = JSON.parse(previewText);
      equal([preview.base_url, preview.api_type, preview.model], [`http://127.0.0.1:${stub.port}/v1`, "openai", "stub-model-2"], "preview head");
      check(!previewText.includes(token), "the preview holds no key");
      equal(preview.messages[0].role, "system", "first message");
      check(preview.messages[0].content.endsWith("\n\nDatabase: mariadb"), `system text of the preview: ${preview.messages[0].content}`);
      const user = preview.messages[1].content;
      check(user.includes("## Schema (1 tables)\nTable `ai_orders` (id INT(11) PK, note VARCHAR(20) NOT NULL, extra TEXT)"), `schema section: ${user}`);
      check(user.includes("## Sample rows (1 tables)\nTable `ai_orders` sample:\nid | note | extra\n1 | first | NULL\n2 | second | x\n3 | third | y\n\n"), `sample section: ${user}`);
      check(user.includes("## Current SQL\n```sql\nSELECT * FROM `ai_orders` WHERE id < 3\n```\n\n---\n\nOnly the notes after the first order"), `current SQL and question: ${user}`);
      await page.getByTestId("ai-preview").locator("button").filter({ hasText: "Close" }).click();
      equal(stub.seen.length, 0, "requests before sending");

      await panel.getByTestId("ai-panel-send").click();
      await panel.getByTestId("ai-panel-answer").waitFor({ timeout: 30000 });
      equal(await panel.getByTestId("ai-panel-answer").textContent(), reply, "answer shown");
      equal(stub.seen.length, 1, "requests sent");
      const sent = stub.seen[0];
      equal([sent.method, sent.url, sent.auth, sent.body.model], ["POST", "/v1/chat/completions", `Bearer ${token}`, "stub-model-2"], "request of the provider");
      check(/Database: mariadb, Version: \d+\.\d+\.\d+-MariaDB/.test(sent.body.messages[0].content), `version in the system text: ${sent.body.messages[0].content}`);
      equal(sent.body.messages[1].content, user, "user text as previewed");

      // Nothing has run; taking the SQL only replaces the editor text.
      check((await editor.getByTestId("sql-status").count()) === 0, "no statement ran");
      await panel.getByTestId("ai-panel-insert").click();
      await panel.getByText("✓ Inserted into the editor").waitFor();
      equal(await editor.locator(".cm-content").innerText(), "SELECT id, note FROM ai_orders WHERE id > 1", "editor text");
      check((await editor.getByTestId("sql-status").count()) === 0, "the taken SQL did not run");
      equal(stub.seen.length, 1, "requests after taking the SQL");

      await panel.getByTestId("ai-panel-close").click();
      await panel.waitFor({ state: "detached" });
      check(page.consoleErrors.length === 0, `console errors: ${page.consoleErrors.join(" | ")}`);
    } finally {
      await context.close();
      stub.server.close();
    }
  });
}
