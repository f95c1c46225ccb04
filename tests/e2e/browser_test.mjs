// Browser tests against the running program (address and repository root
// as arguments). Prints one line per test and "RESULT passed=N failed=N".
import { createRequire } from "node:module";
import { appendFileSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";

const [address, root] = process.argv.slice(2);
const work = process.env.QUORSQL_E2E_WORK;
const require = createRequire(path.join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");
const esbuild = require("esbuild");

const page0 = new URL(address);
const port = Number(page0.port);
const token = page0.hash.replace("#token=", "");
const origin = `http://127.0.0.1:${port}`;

// Each test belongs to a unit, the file that registered it: a unit runs
// whole, in order, in one program, since a file's tests share their
// databases and the program's state. The files of the long walks are split
// into one unit per test, so workers run them side by side: the per-engine
// walks share nothing, and each language's walk prepares its own objects.
// The file is read off the caller's stack, so a new file needs nothing more
// than its import below.
const SPLIT = new Set(["controls", "treemenu", "languages", "keyboard"]);
// Tests that time the page itself are units of their own, which the workers
// leave for the end, when one program runs them alone (tests/e2e/run), so
// the other workers' load never counts against them.
const TIMED = [/keeps frames short/];
const unitOfCaller = () => {
  const frames = new Error().stack.split("\n");
  for (const f of frames) {
    const m = /\/([a-z0-9_]+)_test\.mjs:/.exec(f);
    if (m && m[1] !== "browser") return m[1];
  }
  return "browser";
};
const tests = [];
const test = (name, fn) => {
  const file = unitOfCaller();
  const index = tests.filter((t) => t.file === file).length;
  const unit = TIMED.some((r) => r.test(name)) ? `timed#${file}#${index}` : SPLIT.has(file) ? `${file}#${index}` : file;
  tests.push({ name, fn, unit, file });
};
function check(cond, message) {
  if (!cond) throw new Error(message);
}
function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

// The page's own ipc module, bundled for injection into a page.
const ipcBundle = (
  await esbuild.build({
    entryPoints: [path.join(root, "ui", "src", "ipc.ts")],
    bundle: true,
    format: "iife",
    globalName: "QuorIpc",
    write: false,
  })
).outputFiles[0].text;

// A raw HTTP request, so headers can be set that a browser would not send.
function rawRequest(headers, target = "/") {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, "127.0.0.1", () => {
      const lines = [`GET ${target} HTTP/1.1`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), "", ""];
      sock.write(lines.join("\r\n"));
    });
    let data = "";
    sock.on("data", (d) => {
      data += d.toString("latin1");
      if (data.includes("\r\n\r\n")) {
        sock.destroy();
        resolve(Number(data.split(" ")[1]));
      }
    });
    sock.on("error", reject);
    setTimeout(() => {
      sock.destroy();
      reject(new Error("no answer"));
    }, 5000);
  });
}
const upgradeHeaders = (host, originHeader) => ({
  Host: host,
  Upgrade: "websocket",
  Connection: "Upgrade",
  "Sec-WebSocket-Version": "13",
  "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
  ...(originHeader ? { Origin: originHeader } : {}),
});

// launch() gives every run a fresh, temporary user-data folder of its own.
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});

// A page of the program's origin with its ipc module loaded (the bundle
// needs the policy lifted to be injected; the channel itself is the real
// one, and it checks the origin, host and token this page has). The page is
// the program's plain answer to a path it does not serve, not the
// interface: no test drives the interface through this page, and the
// interface's start, splash frames and all, cost each of these pages about
// 2 s of CPU beside the test.
async function harness(context) {
  const page = await context.newPage();
  await page.goto(`${origin}/e2e-harness${page0.hash}`);
  await page.addScriptTag({ content: ipcBundle });
  return page;
}

test("the page loads under its policy, the splash ends and the start screen follows", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // The AI-connection load may be refused while that store is missing; it is logged, never thrown.
  page.on("console", (m) => m.type() === "error" && !m.text().startsWith("load_ai_connections") && errors.push(m.text()));
  const res = await page.goto(address);
  equal(res.status(), 200, "status");
  const headers = res.headers();
  check((headers["content-security-policy"] || "").includes("script-src 'self'"), "CSP header missing");
  equal(headers["x-content-type-options"], "nosniff", "nosniff");
  check(!("access-control-allow-origin" in headers), "a CORS header was sent");
  await page.getByTestId("splash").waitFor({ timeout: 5000 });
  const began = Date.now();
  const version = /project\(quorsql VERSION ([0-9.]+)/.exec(readFileSync(path.join(root, "CMakeLists.txt"), "utf8"))[1];
  await page.locator(".splash-version").filter({ hasText: `v${version}` }).waitFor({ timeout: 3000 });
  await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
  const took = Date.now() - began;
  check(took > 1200 && took < 6000, `splash lasted ${took} ms`);
  await page.getByTestId("connection-manager").waitFor();
  equal(errors, [], "page errors");
  // The policy is in force: markup that slipped into the page could not run.
  const ran = await page.evaluate(async () => {
    const s = document.createElement("script");
    s.textContent = "window.injected = true";
    document.body.appendChild(s);
    const img = document.createElement("img");
    img.setAttribute("onerror", "window.injected = true");
    img.src = "data:,x";
    document.body.appendChild(img);
    await new Promise((r) => setTimeout(r, 200));
    return window.injected === true;
  });
  equal(ran, false, "inline script ran");
  await context.close();
});

test("invoke answers values and rejects with the command's error text", async () => {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await harness(context);
  const got = await page.evaluate(async () => {
    const out = {};
    out.version = await QuorIpc.invoke("get_app_version");
    out.unknown = await QuorIpc.invoke("no_such_command").catch((e) => `rejected: ${e}`);
    out.detached = await QuorIpc.invoke("open_detached_window", { key: "k-1", title: "t" }).catch(
      (e) => `rejected: ${e}`,
    );
    out.noKey = await QuorIpc.invoke("open_detached_window", { title: "t" }).catch((e) => `rejected: ${e}`);
    return out;
  });
  equal(got.version, { build: "113", version: "1.0.113" }, "get_app_version");
  equal(got.unknown, "rejected: Command no_such_command not found", "unknown command");
  equal(
    got.detached,
    "rejected: Detached windows need the desktop window; in browser mode the tab stays in this window",
    "detached window in browser mode",
  );
  check(/^rejected: .*key/.test(got.noKey), `missing key: ${got.noKey}`);
  await context.close();
});

test("listen gets back-end events in order in every window, until unlistened", async () => {
  const context = await browser.newContext({ bypassCSP: true });
  const a = await harness(context);
  const b = await harness(context);
  const setup = async () => {
    window.seen = [];
    window.other = [];
    window.stop = await QuorIpc.listen("query_progress", (e) => window.seen.push(e.payload.n));
    await QuorIpc.listen("dump-progress", (e) => window.other.push(e.payload));
  };
  await a.evaluate(setup);
  await b.evaluate(setup);
  const payloads = Array.from({ length: 300 }, (_, n) => ({ n }));
  const count = await a.evaluate(
    (p) => QuorIpc.invoke("shell:test|emit", { event: "query_progress", payloads: p }),
    payloads,
  );
  equal(count, 300, "events emitted");
  for (const page of [a, b]) {
    await page.waitForFunction(() => window.seen.length >= 300, null, { timeout: 10000 });
    const seen = await page.evaluate(() => window.seen);
    equal(seen, payloads.map((p) => p.n), "event order");
    equal(await page.evaluate(() => window.other), [], "other event's handler");
  }
  await a.evaluate(() => window.stop());
  await b.evaluate(() => QuorIpc.invoke("shell:test|emit", { event: "query_progress", payloads: [{ n: -1 }] }));
  await b.waitForFunction(() => window.seen.length === 301, null, { timeout: 10000 });
  await a.waitForTimeout(200);
  equal(await a.evaluate(() => window.seen.length), 300, "events after unlisten");
  await context.close();
});

test("file dialogs answer from the scripted provider with their titles", async () => {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await harness(context);
  const got = await page.evaluate(async () => ({
    sql: await QuorIpc.invoke("pick_sql_file"),
    folder: await QuorIpc.invoke("select_folder"),
    save: await QuorIpc.invoke("pick_save_sql_file", { defaultName: "shop_dump.sql" }),
    noName: await QuorIpc.invoke("pick_save_sql_file", {}).catch((e) => `rejected: ${e}`),
    empty: await QuorIpc.invoke("pick_db_file"),
  }));
  equal(got.sql, { path: "/srv/dumps/shop.sql", filename: "shop.sql" }, "pick_sql_file");
  equal(got.folder, null, "cancelled select_folder");
  equal(got.save, "/srv/dumps/shop_backup", "pick_save_sql_file");
  check(/^rejected: .*defaultName/.test(got.noName), `missing defaultName: ${got.noName}`);
  equal(got.empty, null, "queue exhausted");
  const asked = readFileSync(path.join(work, "dialogs.asked"), "utf8").trim().split("\n").map(JSON.parse);
  // The dialog without a name was never shown.
  equal(
    asked.map((r) => [r.kind, r.title, r.default_name]),
    [
      ["open_file", "Select an SQL file to run", ""],
      ["pick_folder", "", ""],
      ["save_file", "Save SQL dump", "shop_dump.sql"],
      ["open_file", "Select an SQLite database", ""],
    ],
    "dialogs shown",
  );
  await context.close();
});

test("the opener takes http, https, mailto and tel only", async () => {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await harness(context);
  const got = await page.evaluate(async () => {
    const out = [];
    for (const url of ["https://example.org/a b", "mailto:dba@example.org", "file:///etc/passwd", "javascript:1"]) {
      out.push(await QuorIpc.invoke("plugin:opener|open_url", { url }).then(() => "ok", (e) => `rejected: ${e}`));
    }
    out.push(
      await QuorIpc.invoke("plugin:opener|open_url", { url: "https://example.org", with: "sh" }).then(
        () => "ok",
        () => "rejected",
      ),
    );
    return out;
  });
  equal(got.slice(0, 2), ["ok", "ok"], "allowed schemes");
  check(got[2].startsWith("rejected: Not allowed to open url file:///etc/passwd"), got[2]);
  check(got[3].startsWith("rejected:"), got[3]);
  equal(got[4], "rejected", "a chosen program");
  const deadline = Date.now() + 5000;
  let opened = "";
  while (Date.now() < deadline) {
    try {
      opened = readFileSync(path.join(work, "opened"), "utf8");
    } catch {}
    if (opened.split("\n").length > 2) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  // One argument each, passed as given: no shell split the blank.
  equal(opened.trim().split("\n").sort(), ["https://example.org/a b", "mailto:dba@example.org"], "opened");
  await context.close();
});

test("a link with target _blank goes to the opener, not a new window", async () => {
  const context = await browser.newContext({ bypassCSP: true });
  const page = await context.newPage();
  await page.goto(address);
  await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
  await page.evaluate(() => {
    const a = document.createElement("a");
    a.href = "https://example.org/docs";
    a.target = "_blank";
    a.textContent = "docs";
    a.id = "docs-link";
    document.body.appendChild(a);
  });
  const before = context.pages().length;
  await page.click("#docs-link");
  await page.waitForTimeout(500);
  equal(context.pages().length, before, "pages open");
  const opened = readFileSync(path.join(work, "opened"), "utf8");
  check(opened.includes("https://example.org/docs"), `opener got: ${opened}`);
  await context.close();
});

test("the channel refuses a missing or wrong token, a foreign Host and a foreign Origin", async () => {
  const host = `127.0.0.1:${port}`;
  const wrong = token.replace(/^./, (c) => (c === "0" ? "1" : "0"));
  equal(await rawRequest(upgradeHeaders(host, origin), `/ipc?token=${token}`), 101, "own page");
  equal(await rawRequest(upgradeHeaders(host, origin), "/ipc"), 403, "no token");
  equal(await rawRequest(upgradeHeaders(host, origin), `/ipc?token=${wrong}`), 403, "wrong token");
  equal(await rawRequest(upgradeHeaders("evil.example:" + port, origin), `/ipc?token=${token}`), 403, "foreign Host");
  equal(await rawRequest(upgradeHeaders(host, "http://evil.example"), `/ipc?token=${token}`), 403, "foreign Origin");
  equal(await rawRequest({ Host: "evil.example" }), 403, "page with a foreign Host");
  equal(await rawRequest({ Host: host }), 200, "page with our Host");
});

test("a page of another site cannot open the channel, even knowing the token", async () => {
  const foreign = http.createServer((_req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end("<!doctype html><title>elsewhere</title>");
  });
  await new Promise((r) => foreign.listen(0, "127.0.0.1", r));
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const outcome = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const ws = new WebSocket(url);
          ws.onopen = () => resolve("open");
          ws.onerror = () => resolve("refused");
          setTimeout(() => resolve("timeout"), 5000);
        }),
      `ws://127.0.0.1:${port}/ipc?token=${token}`,
    );
    equal(outcome, "refused", "foreign page's channel");
    // Nor can it read our files.
    const read = await page.evaluate(
      (url) => fetch(url).then(() => "read", () => "blocked"),
      `${origin}/`,
    );
    equal(read, "blocked", "foreign page's fetch");
  } finally {
    await context.close();
    foreign.close();
  }
});

await import(path.join(root, "tests", "e2e", "workspace_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "storage_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "sidebar_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "connections_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "editor_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "grid_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "languages_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "feedback_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "querybuilder_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "er_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "profiler_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "tunnel_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "processes_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "datasearch_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "history_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "structcompare_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "datacompare_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "ai_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "knowledge_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "structure_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "importwizard_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "importpieces_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "importoutcome_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "keyboard_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "firstuse_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "transferwizard_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "treetools_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "scheduler_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "treemenu_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "tools_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "controls_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "cluster_rows_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));
await import(path.join(root, "tests", "e2e", "styles_test.mjs")).then((m) => m.register({ test, check, equal, browser, address, work, harness }));

// QUORSQL_E2E_ONLY=<text>[|<text>...] runs only the tests whose name holds
// one of the texts.
const only = process.env.QUORSQL_E2E_ONLY?.split("|").filter(Boolean);
const chosen = tests.filter((t) => !only?.length || only.some((part) => t.name.includes(part)));
// Workers take the longest units first (the order of a measured run), so
// the last to finish is a short one; the browser file's own first, and the
// units not named after them.
const HEAVY = ["languages#", "controls#", "treemenu#", "connections", "feedback", "grid", "treetools", "tools", "workspace", "structure", "editor", "importwizard"];
// A split file's name stands for its whole unit too, should it run unsplit.
const heavyMatch = (h, u) => (h.endsWith("#") ? u.startsWith(h) || u === h.slice(0, -1) : u === h);
const rank = (u) => (u === "browser" ? -1 : HEAVY.findIndex((h) => heavyMatch(h, u)) + 1 || HEAVY.length + 1);
const units = [...new Set(chosen.map((t) => t.unit))];
if (process.env.QUORSQL_E2E_QUEUE) units.sort((a, b) => rank(a) - rank(b));

// Every unit runs in a program of its own, started afresh by tests/e2e/run,
// whose workers take units from a shared folder: a unit is a worker's once it
// made the unit's folder there (mkdir succeeds for one caller only). A run
// takes the first free unit; when none is left it leaves "no-unit" in its
// work folder. Without a queue, one run takes every unit in order.
const queue = process.env.QUORSQL_E2E_QUEUE;
const worker = process.env.QUORSQL_E2E_WORKER || "1";
const resultsFile = process.env.QUORSQL_E2E_RESULTS || path.join(work, "results.jsonl");
const folderOf = (unit) => unit.replace(/[^a-z0-9_]/gi, "_");
const claim = (unit) => {
  if (!queue) return true;
  try {
    mkdirSync(path.join(queue, folderOf(unit)));
    return true;
  } catch {
    return false;
  }
};
// The dialog answers taken in order are the browser file's own dialog
// test's: in a queue, the program given them runs that unit and no other,
// and no other program runs it. Given them with that unit not chosen, a
// program runs nothing, and its worker starts the next one without them.
const ordered = process.env.QUORSQL_E2E_ORDERED_DIALOGS === "1";
const timed = process.env.QUORSQL_E2E_TIMED === "1";
// The units of this phase, by folder, so that tests/e2e/run sees when every
// one is taken without starting a program and a browser to ask.
if (queue) {
  const list = path.join(queue, timed ? ".units-t" : ".units");
  writeFileSync(`${list}.${process.pid}`, units.filter((u) => u.startsWith("timed#") === timed).map((u) => `${folderOf(u)}\n`).join(""));
  renameSync(`${list}.${process.pid}`, list);
}
let passed = 0;
let failed = 0;
let ran = 0;
for (const unit of units) {
  if (queue && ran > 0) break;
  if (queue && (unit === "browser") !== ordered) continue;
  if (queue && unit.startsWith("timed#") !== timed) continue;
  if (!claim(unit)) continue;
  ran++;
  for (const t of chosen.filter((c) => c.unit === unit)) {
    const began = Date.now();
    let error = null;
    try {
      await t.fn();
    } catch (e) {
      error = String(e && e.stack ? e.stack : e);
    }
    const ms = Date.now() - began;
    const index = tests.indexOf(t);
    appendFileSync(resultsFile, JSON.stringify({ index, name: t.name, unit, worker, ms, error }) + "\n");
    const took = `(${(ms / 1000).toFixed(1)} s, worker ${worker})`;
    // Progress while the workers run; the ordered report follows at the end.
    if (queue) process.stderr.write(`[e2e] ${error === null ? "ok  " : "FAIL"} ${t.name} ${took}\n`);
    if (error === null) {
      passed++;
      console.log(`ok   ${t.name} ${took}`);
    } else {
      failed++;
      console.log(`FAIL ${t.name} ${took}\n     ${error.split("\n").join("\n     ")}`);
    }
  }
}
if (queue && ran === 0 && !ordered) writeFileSync(path.join(work, "no-unit"), "");
await browser.close();
console.log(`RESULT passed=${passed} failed=${failed}`);
process.exit(failed === 0 ? 0 : 1);
