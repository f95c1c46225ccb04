// Pages and profiles shared by the browser tests and the benchmarks that
// drive the real program.
import { readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

// The test servers as profile fields (no id or name: callers add their own).
export function serverProfiles(env = process.env) {
  const out = {};
  if (env.QUORSQL_TEST_MYSQL_HOST)
    out.mariadb = {
      db_type: "mariadb",
      host: env.QUORSQL_TEST_MYSQL_HOST,
      port: Number(env.QUORSQL_TEST_MYSQL_PORT),
      username: env.QUORSQL_TEST_MYSQL_USER,
      password: env.QUORSQL_TEST_MYSQL_PASSWORD,
      database: env.QUORSQL_TEST_MYSQL_DATABASE,
    };
  if (env.QUORSQL_TEST_PG_HOST)
    out.postgres = {
      db_type: "postgres",
      host: env.QUORSQL_TEST_PG_HOST,
      port: Number(env.QUORSQL_TEST_PG_PORT),
      username: env.QUORSQL_TEST_PG_USER,
      password: env.QUORSQL_TEST_PG_PASSWORD,
      database: env.QUORSQL_TEST_PG_DATABASE,
    };
  return out;
}

// The start screen under the page's own policy, with console errors kept.
// The AI-connection store is not ours to test; its load failure is only logged.
export async function startScreen(context, address) {
  const page = await context.newPage();
  page.consoleErrors = [];
  page.on("console", (m) => m.type() === "error" && !m.text().startsWith("load_ai_connections") && page.consoleErrors.push(m.text()));
  page.on("pageerror", (e) => page.consoleErrors.push(String(e)));
  await page.goto(address);
  await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
  await page.getByTestId("connection-manager").waitFor();
  return page;
}

// The workspace of the saved profile whose card shows `name`.
export async function openWorkspace(context, address, name) {
  const page = await startScreen(context, address);
  await page.getByTestId("conn-card").filter({ hasText: name }).click();
  await page.getByTestId("workspace").waitFor();
  return page;
}

// Toolbars move the controls that do not fit into their More menu: a test
// clicks a control where it is, opening More first when it is not shown.
// `what` is the control's title, or { testid } for one without a title.
export async function clickTool(scope, what) {
  const find = () => (typeof what === "string" ? scope.getByTitle(what) : scope.getByTestId(what.testid)).first();
  if (!(await find().isVisible().catch(() => false))) await scope.getByTestId("toolbar-more").click();
  await find().click();
}

// Answers the program's file pickers at the page's channel: `answers` maps a
// picker command (pick_sql_file, pick_save_sql_file, ...) to a function of the
// command's arguments whose value is the answer (undefined passes the command
// on to the program). Every other message goes through unchanged. Scripted
// answers of the shell are taken in order by title, shared by all tests; this
// keeps one test's answers to its own context.
export async function answerPickers(context, answers) {
  await context.routeWebSocket(/\/ipc\?token=/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      const msg = JSON.parse(String(m));
      const answer = answers[msg.cmd]?.(msg.args ?? {});
      if (answer !== undefined) ws.send(JSON.stringify({ id: msg.id, ok: answer }));
      else server.send(m);
    });
    server.onMessage((m) => ws.send(m));
  });
}

// The text table as the interface has it, read from its own sources: key →
// one text per language, in the order bs, hr, sl, en, it, de, fr.
export async function loadTexts(root) {
  const require = createRequire(path.join(root, "ui", "package.json"));
  const esbuild = require("esbuild");
  const dir = path.join(root, "ui", "src", "texts");
  const groups = readdirSync(dir).filter((f) => f.endsWith(".ts") && !/^(index|row|plural)\.ts$|\.test\.ts$/.test(f));
  const out = await esbuild.build({
    stdin: { contents: groups.map((f) => `export * from "./${f.replace(/\.ts$/, "")}";`).join("\n"), resolveDir: dir, loader: "ts" },
    bundle: true,
    format: "esm",
    write: false,
    // The per-language tables are made by the UI build from these very rows.
    external: ["virtual:texts/*"],
  });
  const mod = await import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString("base64")}`);
  const rows = {};
  for (const [name, group] of Object.entries(mod)) if (name.endsWith("_TEXTS")) Object.assign(rows, group);
  return rows;
}

// Presses what closes one or more tabs. A tab that holds typed SQL makes the
// program ask first; the question is answered yes. Resolves once fewer tabs
// are open, with whether it was asked.
export async function closeTabs(page, press) {
  const before = await page.getByTestId("tab").count();
  await press();
  const seen = await page.waitForFunction(
    (n) => (document.querySelector("[data-testid=queued-dialog]") ? "asked" : document.querySelectorAll("[data-testid=tab]").length < n ? "closed" : false),
    before,
  );
  if ((await seen.jsonValue()) === "closed") return false;
  await page.getByTestId("queued-dialog").getByTestId("dialog-ok").click();
  await page.waitForFunction((n) => document.querySelectorAll("[data-testid=tab]").length < n, before);
  return true;
}

// For the benchmarks that drive the real program: headless Chromium started
// as the browser tests start it, and a harness that opens a page of the
// program at `address` carrying the channel module as QuorIpc.
export async function benchBrowser(root, address) {
  const require = createRequire(path.join(root, "ui", "package.json"));
  const { chromium } = require("playwright-core");
  const esbuild = require("esbuild");
  const ipcBundle = (
    await esbuild.build({ entryPoints: [path.join(root, "ui", "src", "ipc.ts")], bundle: true, format: "iife", globalName: "QuorIpc", write: false })
  ).outputFiles[0].text;
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  const harness = async (context) => {
    const page = await context.newPage();
    await page.goto(address);
    await page.addScriptTag({ content: ipcBundle });
    return page;
  };
  return { browser, harness };
}
