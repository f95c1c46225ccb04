// Browser tests of the interface in its seven languages at 1280 × 800: every
// built screen is walked in every language and checked for words of another
// language, raw text keys, and controls outside the window or over another.
// Registered by browser_test.mjs.
import { createRequire } from "node:module";
import { readdirSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { serverProfiles, startScreen } from "./pages.mjs";
import { expandDb, menuPick, nodeRow } from "./treemenu_test.mjs";

export const LANGS = ["bs", "hr", "sl", "en", "it", "de", "fr"];
export const VIEWPORT = { width: 1280, height: 800 };

// The text table as the interface has it, read from its own sources.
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
  });
  const mod = await import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString("base64")}`);
  const rows = {};
  for (const [name, group] of Object.entries(mod)) if (name.endsWith("_TEXTS")) Object.assign(rows, group);
  return rows;
}

// Whole texts that belong to other languages only, and the key names.
export function vocabulary(rows, lang) {
  const col = LANGS.indexOf(lang);
  const forms = (text) => text.split("|").map((s) => s.trim());
  const own = new Set();
  for (const row of Object.values(rows)) for (const f of forms(row[col])) own.add(f);
  const foreign = new Set();
  for (const row of Object.values(rows)) {
    row.forEach((text, i) => {
      if (i === col) return;
      for (const f of forms(text)) {
        // Short words and filled texts are too ambiguous to name a language.
        if (f.length < 4 || /[{}]/.test(f) || own.has(f)) continue;
        foreign.add(f);
      }
    });
  }
  const keys = Object.keys(rows).filter((k) => !own.has(k));
  return { foreign: [...foreign], keys, own: [...own] };
}

// Runs in the page: what a user of this screen would call broken.
function inspect({ foreign, keys, own, pictographs }) {
  const foreignSet = new Set(foreign);
  const ownSet = new Set(own);
  const keySet = new Set(keys);
  const W = window.innerWidth;
  const H = window.innerHeight;
  const problems = [];
  const visible = (el) => {
    const s = getComputedStyle(el);
    if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const describe = (el) => {
    const id = el.dataset?.testid ? `[${el.dataset.testid}]` : "";
    const text = (el.textContent || el.getAttribute("title") || el.getAttribute("placeholder") || "").trim().slice(0, 40);
    return `${el.tagName.toLowerCase()}${id}${el.className && typeof el.className === "string" ? "." + el.className.split(" ")[0] : ""} "${text}"`;
  };
  // Texts: visible text nodes, tooltips and placeholders.
  const seen = new Set();
  const checkText = (raw, el, what) => {
    const text = raw.replace(/\s+/g, " ").trim();
    if (!text || seen.has(text + what)) return;
    seen.add(text + what);
    // A label may carry a symbol or a trailing colon around its text.
    const bare = text.replace(/^[^\p{L}\p{N}<(]+/u, "").replace(/[\s:]+$/, "");
    if (foreignSet.has(text) || (foreignSet.has(bare) && !ownSet.has(text))) problems.push(`other language ${what}: "${text}" in ${describe(el)}`);
    if (keySet.has(text) || keySet.has(bare)) problems.push(`raw key ${what}: "${text}" in ${describe(el)}`);
    // Pictographs need an emoji font, which a plain system may lack.
    if (!pictographs && what === "text" && /[\u{1F000}-\u{1FAFF}\u{FE0F}\u{231A}\u{231B}\u{2795}-\u{2797}\u{29C9}]/u.test(text)) problems.push(`emoji: "${text}" in ${describe(el)}`);
  };
  // Marked translate="no": names of the server's own words (privileges,
  // keys), the same in every language.
  const fixed = (el) => el.closest('[translate="no"]') !== null;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (el && el.closest("option") === null && !fixed(el) && visible(el)) checkText(n.textContent, el, "text");
  }
  for (const el of document.querySelectorAll("[title], [placeholder]")) {
    if (!visible(el) || fixed(el)) continue;
    if (el.hasAttribute("title")) checkText(el.getAttribute("title"), el, "tooltip");
    if (el.hasAttribute("placeholder")) checkText(el.getAttribute("placeholder"), el, "placeholder");
  }
  for (const el of document.querySelectorAll("option")) if (!fixed(el)) checkText(el.textContent, el.closest("select") ?? el, "option");

  // Controls: inside the window (or inside a scrolling box that reaches
  // them), and not lying over one another.
  const controls = [...document.querySelectorAll("button, select, input, textarea, .menu-item, .tab, .chip, .engine-pill, .conn-card svg.icon, .modal-foot > *")].filter(visible);
  // The box of the control that its clipping ancestors leave in sight; null
  // when a box that really scrolls can bring it into sight.
  const clipped = (el) => {
    const whole = el.getBoundingClientRect();
    let box = { left: whole.left, top: whole.top, right: whole.right, bottom: whole.bottom };
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const scrollsX = /(auto|scroll)/.test(s.overflowX) && p.scrollWidth > p.clientWidth + 1;
      const scrollsY = /(auto|scroll)/.test(s.overflowY) && p.scrollHeight > p.clientHeight + 1;
      if (scrollsX || scrollsY) return null;
      const q = p.getBoundingClientRect();
      box = { left: Math.max(box.left, q.left), top: Math.max(box.top, q.top), right: Math.min(box.right, q.right), bottom: Math.min(box.bottom, q.bottom) };
    }
    return { box, whole };
  };
  const onTop = [];
  for (const el of controls) {
    const c = clipped(el);
    if (c) {
      const { box, whole } = c;
      if (whole.right > W + 0.5 || whole.bottom > H + 0.5 || whole.left < -0.5 || whole.top < -0.5) problems.push(`outside the window: ${describe(el)} at ${Math.round(whole.left)},${Math.round(whole.top)}–${Math.round(whole.right)},${Math.round(whole.bottom)}`);
      else if (box.right - box.left < whole.width - 1 || box.bottom - box.top < whole.height - 1) problems.push(`cut off: ${describe(el)} (${Math.max(0, Math.round(box.right - box.left))} of ${Math.round(whole.width)} px wide in sight)`);
    }
    const r = el.getBoundingClientRect();
    const x = Math.min(W - 1, Math.max(0, r.left + r.width / 2));
    const y = Math.min(H - 1, Math.max(0, r.top + r.height / 2));
    const hit = document.elementFromPoint(x, y);
    if (hit && (el === hit || el.contains(hit) || hit.contains(el))) onTop.push(el);
  }
  const rects = onTop.map((el) => el.getBoundingClientRect());
  for (let i = 0; i < onTop.length; i++) {
    for (let j = i + 1; j < onTop.length; j++) {
      const a = onTop[i];
      const b = onTop[j];
      const p = rects[i];
      const q = rects[j];
      if (p.right <= q.left || q.right <= p.left || p.bottom <= q.top || q.bottom <= p.top) continue;
      if (a.contains(b) || b.contains(a)) continue;
      const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (w > 1 && h > 1) problems.push(`overlap: ${describe(a)} and ${describe(b)}`);
    }
  }
  return problems;
}

export function register({ test, check, browser, address, work, harness }) {
  const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "..");
  const shots = path.join(process.env.QUORSQL_E2E_SHOTS || path.join(work, "shots"), "languages");
  const servers = serverProfiles();
  const env = process.env;
  const D = "quor_e2e_lang";
  const file = path.join(work, "languages.db");
  const script = path.join(work, "languages.sql");
  const engines = {
    sqlite: { id: "lang-sqlite", name: "Shop file", db_type: "sqlite", host: file, port: 0, username: "", database: "main", color: "#4a8" },
    ...(servers.mariadb && { mariadb: { ...servers.mariadb, id: "lang-maria", name: "Shop MariaDB", group: "Servers", database: D } }),
    ...(servers.postgres && { postgres: { ...servers.postgres, id: "lang-pg", name: "Shop PostgreSQL", group: "Servers", database: D } }),
  };
  if (Object.keys(engines).length < 3 && env.CI === "true") {
    test("language walk finds the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
      throw new Error("QUORSQL_TEST_MYSQL_HOST and QUORSQL_TEST_PG_HOST are needed");
    });
  }
  const table = "lang_items";
  const q = (c, name) => (c.db_type === "mariadb" ? `\`${name}\`` : `"${name}"`);
  let ready = null;
  let texts = null;
  const words = {};

  // One set of objects for every language: each engine gets a table with a
  // binary column, a view, and where the engine has them a function and a
  // system-versioned table.
  const prepare = () =>
    (ready ??= (async () => {
      texts = await loadTexts(root);
      rmSync(shots, { recursive: true, force: true });
      mkdirSync(shots, { recursive: true });
      rmSync(file, { force: true });
      writeFileSync(file, "");
      writeFileSync(script, "SELECT 1;\n");
      // A model the add-on's test program can answer for, so the fact wizard opens.
      const model = path.join(work, "data", "com.quorsql.app", "knowledge", "models", "Lore.vindex");
      mkdirSync(model, { recursive: true });
      writeFileSync(path.join(model, "index.json"), "{}");
      writeFileSync(path.join(model, "interleaved_kquant.bin"), "k".repeat(2048));
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      const run = (c, database, sql) => h.evaluate(([c, d, s]) => QuorIpc.invoke("execute_query", { conn: { ...c, database: d }, database: d, sql: s }), [c, database, sql]);
      for (const [engine, c] of Object.entries(engines)) {
        const home = engine === "mariadb" ? servers.mariadb.database : engine === "postgres" ? servers.postgres.database : null;
        if (engine === "mariadb") for (const s of [`DROP DATABASE IF EXISTS ${D}`, `CREATE DATABASE ${D}`]) await run(c, home, s);
        if (engine === "postgres") for (const s of [`DROP DATABASE IF EXISTS ${D} WITH (FORCE)`, `CREATE DATABASE ${D}`]) await run(c, home, s);
        const bin = engine === "postgres" ? "BYTEA" : "BLOB";
        const blob = engine === "postgres" ? "'\\x00ff10'::bytea" : engine === "sqlite" ? "X'00FF10'" : "0x00FF10";
        const more = {
          mariadb: ["CREATE TABLE lang_hist (id INT PRIMARY KEY, v VARCHAR(10)) WITH SYSTEM VERSIONING", "CREATE FUNCTION lang_fn() RETURNS INT RETURN 1"],
          postgres: ["CREATE FUNCTION lang_fn() RETURNS int LANGUAGE sql AS 'SELECT 1'"],
          sqlite: [],
        }[engine];
        for (const s of [
          `DROP TABLE IF EXISTS ${q(c, table)}`,
          `CREATE TABLE ${q(c, table)} (id INT PRIMARY KEY, name VARCHAR(40), data ${bin})`,
          `INSERT INTO ${q(c, table)} VALUES (1, 'alpha', ${blob}), (2, 'beta', NULL)`,
          `CREATE VIEW lang_view AS SELECT id, name FROM ${q(c, table)}`,
          ...more,
        ])
          await run(c, c.database, s);
        await h.evaluate((c) => QuorIpc.invoke("save_connection", { conn: c }), c);
      }
      await own.close();
    })());

  // A context whose stored language is `lang` from the first load. The
  // native file picker of "Execute SQL file" is answered at the page's
  // channel with the prepared script; every other message passes unchanged.
  async function contextIn(lang, theme = "dark") {
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.addInitScript(
      ([lang, theme]) => {
        if (!localStorage.getItem("quorsql-settings")) localStorage.setItem("quorsql-settings", JSON.stringify({ language: lang, theme }));
      },
      [lang, theme],
    );
    await context.routeWebSocket(/\/ipc\?token=/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((m) => {
        const msg = JSON.parse(String(m));
        if (msg.cmd === "pick_sql_file") return ws.send(JSON.stringify({ id: msg.id, ok: { path: script, filename: path.basename(script) } }));
        server.send(m);
      });
      server.onMessage((m) => ws.send(m));
    });
    return context;
  }

  // The in-page inspection, with a screenshot of every screen that fails it;
  // problems are gathered, not thrown, so one run names every fault.
  async function look(page, lang, screen, found, pictographs = false) {
    await page.waitForTimeout(100);
    words[lang] ??= vocabulary(texts, lang);
    const problems = await page.evaluate(inspect, { ...words[lang], pictographs });
    for (const p of problems) found.push(`${lang} ${screen}: ${p}`);
    if (problems.length > 0) await page.screenshot({ path: path.join(shots, `${lang}-${screen}.png`) });
  }

  // A toolbar control, through the toolbar's overflow menu when the row has
  // no room for it.
  async function press(page, testid) {
    const direct = page.getByTestId("toolbar").getByTestId(testid);
    if (await direct.isVisible()) return direct.click();
    await page.getByTestId("toolbar").getByTestId("toolbar-more").click();
    await page.getByTestId("toolbar-more-menu").getByTestId(testid).click();
  }

  // A control of a screen's own toolbar, through its overflow menu when the
  // row has no room for it.
  async function tool(scope, testid) {
    const direct = scope.getByTestId(testid).first();
    if (await direct.isVisible()) return direct.click();
    await scope.getByTestId("toolbar-more").first().click();
    await scope.getByTestId("toolbar-more-menu").getByTestId(testid).click();
  }

  // An entry of the main menu bar, found by its texts in the language shown.
  async function menu(page, T, title, entry) {
    await page.getByTestId("menu-bar").locator(".menu-item").filter({ hasText: T(title) }).first().click();
    await page.locator(".menu-drop .menu-entry").filter({ hasText: T(entry) }).first().dispatchEvent("mousedown");
  }

  // Closes a dialog the way a user would: Escape, its × or its first plain
  // footer button (Cancel or Close in every dialog of the program).
  async function dismiss(page, testid) {
    const box = page.getByTestId(testid);
    await page.keyboard.press("Escape");
    if (await box.waitFor({ state: "detached", timeout: 400 }).then(() => true, () => false)) return;
    const x = box.locator(".modal-x").first();
    if (await x.isVisible().catch(() => false)) await x.click();
    else await box.locator(".modal-foot button.btn-default:enabled, .dialog-foot button.btn-default:enabled").first().click();
    await box.waitFor({ state: "detached", timeout: 3000 });
  }

  const closeTab = async (page) => {
    await page.locator(".tab.active [data-testid=tab-close]").click();
  };

  // One screen of each tab kind and each dialog. `on` lists the engines that
  // have the screen; language i sees screen k on on[(i + k) % on.length], so
  // over the seven languages every screen is seen on each of its engines.
  // `open` shows the screen and returns the test id to wait for; `close`
  // (default: close the active tab) puts the workspace back.
  const ALL = ["mariadb", "postgres", "sqlite"];
  // The first screens draw icons, never pictographs; the later ones still
  // show pictographs (📋, ⛔ and the like), which need an emoji font.
  const EARLY = new Set(["editor", "sql-tab", "grid-tab", "settings"]);
  const SERVERS = ["mariadb", "postgres"];
  const tabOf = (id) => ({ wait: id, close: closeTab });
  const dialogOf = (id) => ({ wait: id, close: (page) => dismiss(page, id) });
  const SCREENS = [
    { name: "editor", on: ALL, open: async (page) => { await press(page, "tb-new-query"); return { wait: "sql-editor-tab", keep: true }; } },
    {
      name: "sql-tab",
      same: true,
      open: async (page, s) => {
        await page.getByTestId("sql-code-editor").last().locator(".cm-content").click();
        await page.keyboard.type(`SELECT id, name, data FROM ${q(s.conn, table)} ORDER BY id`);
        await page.getByTestId("sql-run").last().click();
        return { wait: "sql-grid-scroll", keep: true };
      },
    },
    { name: "ai-panel", same: true, open: async (page) => { await tool(page.getByTestId("sql-editor-tab").last(), "sql-ai-toggle"); return { wait: "ai-panel", close: (page) => dismiss(page, "ai-panel") }; } },
    {
      name: "split-editor",
      same: true,
      open: async (page, s) => {
        await page.getByTestId("tab-bar").getByTitle(s.T("tabSplitTip")).click();
        // Both editors typed in, their text typed over and run, as a user
        // would: typing over highlighted text once drew policy reports.
        const panes = page.getByTestId("split-editor").last().getByTestId("split-pane");
        for (const n of [0, 1]) {
          await panes.nth(n).locator(".cm-content").click();
          await page.keyboard.insertText(`SELECT 'typed over', 0`);
          await page.keyboard.press("Control+A");
          await page.keyboard.type(`SELECT ${n + 1} AS pane`);
          const text = await panes.nth(n).locator(".cm-content").textContent();
          if (text !== `SELECT ${n + 1} AS pane`) throw new Error(`pane ${n + 1} holds ${JSON.stringify(text)}`);
          await panes.nth(n).getByTestId("split-run").click();
          await panes.nth(n).getByTestId("split-table").waitFor({ timeout: 15000 });
        }
        return { wait: "split-editor", close: async (page) => { await closeTab(page); await closeTab(page); } };
      },
    },
    { name: "grid-tab", on: ALL, open: async (page, s) => { await s.tree(`${s.D}::${table}`).click(); return { wait: "table-data", ready: 'tr[data-row="0"]', keep: true }; } },
    {
      name: "grid-panels",
      same: true,
      open: async (page) => {
        const grid = page.getByTestId("table-data").last();
        for (const id of ["grid-filter-toggle", "grid-viewer-toggle", "grid-stats-toggle"]) await grid.getByTestId(id).click();
        return { wait: "grid-rules", keep: true };
      },
    },
    {
      name: "export-dialog",
      same: true,
      open: async (page) => {
        await press(page, "tb-export");
        return { wait: "export-dialog", close: async (page) => { await dismiss(page, "export-dialog"); await closeTab(page); } };
      },
    },
    { name: "confirm-dialog", on: ALL, open: async (page, s) => { await s.pick(`${s.D}::${table}`, "drop"); return dialogOf("queued-dialog"); } },
    { name: "create-table", on: ALL, open: async (page) => { await press(page, "tb-new-table"); return dialogOf("ct-dialog"); } },
    { name: "import-wizard", on: ALL, open: async (page) => { await press(page, "tb-import"); return dialogOf("import-wizard"); } },
    { name: "xml-import", on: ALL, open: async (page, s) => { await menu(page, s.T, "menuTools", "menuRecreateXml"); return dialogOf("xml2db-dialog"); } },
    { name: "transfer-wizard", on: ALL, open: async (page, s) => { await s.pick(s.D, "dataTransfer"); return tabOf("transfer-wizard"); } },
    { name: "data-search", on: ALL, open: async (page) => { await press(page, "tb-search"); return tabOf("data-search-tab"); } },
    { name: "data-compare", on: ALL, open: async (page) => { await press(page, "tb-compare"); return tabOf("data-compare-tab"); } },
    { name: "profiler", on: ALL, open: async (page) => { await press(page, "tb-profiler"); return tabOf("profiler-tab"); } },
    { name: "query-builder", on: ALL, open: async (page) => { await press(page, "tb-vqb"); return tabOf("vqb-tab"); } },
    { name: "er-diagram", on: ALL, open: async (page, s) => { await s.pick(s.D, "er"); return tabOf("er-diagram"); } },
    { name: "structure", on: ALL, open: async (page, s) => { await s.pick(`${s.D}::${table}`, "openStructure"); return tabOf("table-structure"); } },
    { name: "triggers", on: ALL, open: async (page, s) => { await s.pick(`${s.D}::${table}`, "triggers"); return tabOf("trigger-editor"); } },
    { name: "view-editor", on: ALL, open: async (page, s) => { await s.pick(`${s.D}::views`, "newView"); return tabOf("view-editor"); } },
    { name: "routines", on: SERVERS, open: async (page, s) => { await s.pick(`${s.D}::functions`, "openRoutines"); return tabOf("procedure-editor"); } },
    { name: "row-history", on: ["mariadb"], open: async (page, s) => { await s.pick(`${s.D}::lang_hist`, "rowHistory"); return tabOf("table-history-tab"); } },
    { name: "backup-restore", on: ALL, open: async (page, s) => { await s.pick(s.D, "backup"); return tabOf("backup-restore"); } },
    { name: "run-sql-file", on: ALL, open: async (page, s) => { await s.pick(s.D, "executeSql"); return dialogOf("runsql-dialog"); } },
    { name: "structure-compare", on: ALL, open: async (page, s) => { await s.pick(s.D, "structCompare"); return tabOf("structure-compare-tab"); } },
    { name: "process-list", on: SERVERS, open: async (page, s) => { await s.pick(s.D, "processList"); return tabOf("process-list-tab"); } },
    { name: "scheduler", on: ALL, open: async (page, s) => { await s.pick(s.D, "scheduler"); return tabOf("task-scheduler"); } },
    { name: "maintenance", on: ALL, open: async (page, s) => { await s.pick(s.D, "maintenance:check"); return dialogOf("maintenance-dialog"); } },
    { name: "sample-dump", on: ALL, open: async (page, s) => { await s.pick(`${s.D}::${table}`, "dump:sample"); return dialogOf("sample-dump-dialog"); } },
    { name: "db-properties", on: ALL, open: async (page, s) => { await s.pick(s.D, "dbProperties"); return dialogOf("db-properties-dialog"); } },
    { name: "rename-db", on: SERVERS, open: async (page, s) => { await s.pick(s.D, "renameDb"); return dialogOf("rename-db-dialog"); } },
    { name: "users", on: SERVERS, open: async (page, s) => { await s.pick(`conn::${s.conn.id}`, "users"); return tabOf("user-management"); } },
    { name: "privileges", on: SERVERS, open: async (page, s) => { await s.pick(`conn::${s.conn.id}`, "privileges"); return tabOf("privilege-manager"); } },
    { name: "knowledge", on: ALL, open: async (page, s) => { await menu(page, s.T, "menuTools", "klMenuItem"); return { wait: "knowledge-tab", ready: "[data-testid=kl-model-row]", keep: true }; } },
    {
      name: "fact-wizard",
      same: true,
      open: async (page) => {
        await page.getByTestId("kl-new-insert").click();
        return { wait: "fact-wizard", close: async (page) => { await dismiss(page, "fact-wizard"); await closeTab(page); } };
      },
    },
    { name: "settings", on: ALL, open: async (page) => { await press(page, "tb-settings"); return { wait: "settings-dialog", keep: true }; } },
    {
      name: "ai-connections",
      same: true,
      open: async (page, s) => {
        await page.getByTestId("settings-dialog").locator(".modal-tab").nth(1).click();
        await page.getByTestId("settings-ai").getByTestId("ai-conn-new").click();
        return { wait: "ai-conn-editor", close: (page) => dismiss(page, "settings-dialog") };
      },
    },
    { name: "shortcuts", on: ALL, open: async (page, s) => { await menu(page, s.T, "menuHelp", "menuShortcuts"); return dialogOf("shortcuts-dialog"); } },
    { name: "about", on: ALL, open: async (page, s) => { await menu(page, s.T, "menuHelp", "menuAbout"); return dialogOf("about-dialog"); } },
    { name: "ticket", on: ALL, open: async (page, s) => { await menu(page, s.T, "menuHelp", "menuReportBug"); return dialogOf("ticket-dialog"); } },
    { name: "connections-export", on: ALL, open: async (page, s) => { await menu(page, s.T, "menuFile", "connExpTitle"); return dialogOf("conn-transfer-dialog"); } },
  ];

  async function walk(lang, i, found) {
    const col = LANGS.indexOf(lang);
    const T = (key) => texts[key]?.[col] ?? key;
    const context = await contextIn(lang);
    const failures = [];
    try {
      const page = await startScreen(context, address);
      // Seven languages walk beside the rest of the suite: a loaded machine
      // may take its time over a screen.
      page.setDefaultTimeout(20000);
      page.on("pageerror", (e) => failures.push(`page error: ${String(e).split("\n")[0]}`));
      // Policy reports name the script that set the style.
      page.on("console", (m) => {
        if (/Content Security Policy/i.test(m.text())) failures.push(`policy report: ${m.text().split(".")[0]} at ${m.location().url}:${m.location().lineNumber}`);
      });
      await page.evaluate(() => document.addEventListener("securitypolicyviolation", (e) => console.error(`CSP ${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`)));
      await page.getByTestId("conn-card").first().waitFor();
      await look(page, lang, "connections", found);
      await page.getByTestId("new-connection").click();
      await page.locator(".conn-editor").waitFor();
      await look(page, lang, "connection-editor", found);
      await page.locator(".conn-editor .modal-x").click();
      await page.locator(".conn-editor").waitFor({ state: "detached" });

      const names = Object.keys(engines);
      const first = engines[names[i % names.length]];
      await page.getByTestId("conn-card").filter({ hasText: first.name }).click();
      await page.getByTestId("workspace").waitFor();
      const opened = new Set();
      const expand = async (c) => {
        if (opened.has(c.id)) return;
        await expandDb(page, c.id, c.database);
        opened.add(c.id);
      };
      await expand(first);
      await look(page, lang, "tree", found);

      let conn = null;
      const times = [];
      for (const [k, screen] of SCREENS.entries()) {
        if (!screen.same) {
          const on = screen.on.filter((e) => engines[e]);
          if (on.length === 0) continue;
          conn = engines[on[(i + k) % on.length]];
        }
        const where = `${screen.name} (${conn.db_type})`;
        const began = Date.now();
        try {
          await expand(conn);
          const C = `conn::${conn.id}::${conn.database}`;
          const tree = (id) => nodeRow(page, id);
          const s = { conn, D: C, T, tree, pick: (id, action) => menuPick(page, tree(id), action) };
          // With no tab open, the toolbar's screens take the last selected
          // tree row as their target; the saved-queries group row selects
          // the database without folding it.
          if (!screen.same) await tree(`${C}::queries`).click();
          const shown = await screen.open(page, s);
          const box = page.getByTestId(shown.wait).last();
          await box.waitFor();
          if (shown.ready) await box.locator(shown.ready).first().waitFor({ timeout: 15000 });
          await look(page, lang, where, found, !EARLY.has(screen.name));
          if (!shown.keep) await (shown.close ?? closeTab)(page);
          if (env.QUORSQL_E2E_TIMES) times.push([Date.now() - began, screen.name]);
        } catch (e) {
          found.push(`${lang} ${where}: could not be walked: ${String(e.message).split("\n")[0]}`);
          await page.screenshot({ path: path.join(shots, `${lang}-${screen.name}-stopped.png`) }).catch(() => {});
          await page.keyboard.press("Escape").catch(() => {});
        }
      }
      failures.push(...page.consoleErrors.filter((e) => e.startsWith("CSP")));
      if (env.QUORSQL_E2E_TIMES) console.log(`     ${lang} slowest: ${times.sort((a, b) => b[0] - a[0]).slice(0, 6).map(([ms, n]) => `${n} ${ms} ms`).join(", ")}`);
    } finally {
      await context.close();
    }
    for (const v of failures) found.push(`${lang}: ${v}`);
  }

  test("every screen in all seven languages at 1280 × 800 shows only its language, no key names, every control inside the window and none over another", async () => {
    await prepare();
    // Three languages walk at a time, each in a context of its own; the
    // findings are reported in the order of the languages.
    const found = LANGS.map(() => []);
    const queue = [...LANGS.entries()];
    const lane = async () => {
      for (let next = queue.shift(); next; next = queue.shift()) {
        const [i, lang] = next;
        const began = Date.now();
        try {
          await walk(lang, i, found[i]);
        } catch (e) {
          found[i].push(`${lang}: walk stopped: ${String(e.message).split("\n")[0]}`);
        }
        if (env.QUORSQL_E2E_TIMES) console.log(`     ${lang}: ${Date.now() - began} ms`);
      }
    };
    await Promise.all([lane(), lane(), lane()]);
    const all = found.flat();
    check(all.length === 0, `${all.length} problems:\n${all.join("\n")}`);
  });
}
