// Browser tests of the interface in its seven languages at 1280 × 800: every
// built screen is walked in every language and checked for words of another
// language, raw text keys, and controls outside the window or over another.
// Registered by browser_test.mjs.
import { createRequire } from "node:module";
import { readdirSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles, startScreen } from "./pages.mjs";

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
function inspect({ foreign, keys, own }) {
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
    if (what === "text" && /[\u{1F000}-\u{1FAFF}\u{FE0F}\u{231A}\u{231B}\u{2795}-\u{2797}\u{29C9}]/u.test(text)) problems.push(`emoji: "${text}" in ${describe(el)}`);
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (el && el.closest("option") === null && visible(el)) checkText(n.textContent, el, "text");
  }
  for (const el of document.querySelectorAll("[title], [placeholder]")) {
    if (!visible(el)) continue;
    if (el.hasAttribute("title")) checkText(el.getAttribute("title"), el, "tooltip");
    if (el.hasAttribute("placeholder")) checkText(el.getAttribute("placeholder"), el, "placeholder");
  }
  for (const el of document.querySelectorAll("option")) checkText(el.textContent, el.closest("select") ?? el, "option");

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
  for (let i = 0; i < onTop.length; i++) {
    for (let j = i + 1; j < onTop.length; j++) {
      const a = onTop[i];
      const b = onTop[j];
      if (a.contains(b) || b.contains(a)) continue;
      const p = a.getBoundingClientRect();
      const q = b.getBoundingClientRect();
      const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (w > 1 && h > 1) problems.push(`overlap: ${describe(a)} and ${describe(b)}`);
    }
  }
  return problems;
}

export function register({ test, check, equal, browser, address, work, harness }) {
  const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..", "..");
  const shots = path.join(process.env.QUORSQL_E2E_SHOTS || path.join(work, "shots"), "languages");
  const servers = serverProfiles();
  const env = process.env;
  const file = path.join(work, "languages.db");
  const profiles = [
    { id: "lang-sqlite", name: "Shop file", db_type: "sqlite", host: file, port: 0, username: "", database: "main", color: "#4a8" },
    servers.mariadb && { ...servers.mariadb, id: "lang-maria", name: "Shop MariaDB", group: "Servers" },
    servers.postgres && { ...servers.postgres, id: "lang-pg", name: "Shop PostgreSQL", group: "Servers" },
  ].filter(Boolean);
  if (profiles.length < 3 && env.CI === "true") {
    test("language walk finds the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
      throw new Error("QUORSQL_TEST_MYSQL_HOST and QUORSQL_TEST_PG_HOST are needed");
    });
  }
  const table = "lang_items";
  const q = (c, name) => (c.db_type === "mariadb" ? `\`${name}\`` : `"${name}"`);
  let ready = null;
  let texts = null;

  const prepare = () =>
    (ready ??= (async () => {
      texts = await loadTexts(root);
      mkdirSync(shots, { recursive: true });
      rmSync(file, { force: true });
      writeFileSync(file, "");
      const own = await browser.newContext({ bypassCSP: true });
      const h = await harness(own);
      for (const c of profiles) {
        const bin = c.db_type === "postgres" ? "BYTEA" : "BLOB";
        const blob = c.db_type === "postgres" ? "'\\x00ff10'::bytea" : c.db_type === "sqlite" ? "X'00FF10'" : "0x00FF10";
        for (const s of [
          `DROP TABLE IF EXISTS ${q(c, table)}`,
          `CREATE TABLE ${q(c, table)} (id INT PRIMARY KEY, name VARCHAR(40), data ${bin})`,
          `INSERT INTO ${q(c, table)} VALUES (1, 'alpha', ${blob}), (2, 'beta', NULL)`,
        ])
          await h.evaluate(([c, s]) => QuorIpc.invoke("execute_query", { conn: c, database: c.database, sql: s }), [c, s]);
        await h.evaluate((c) => QuorIpc.invoke("save_connection", { conn: c }), c);
      }
      await own.close();
    })());

  // A context whose stored language is `lang` from the first load.
  async function contextIn(lang, theme = "dark") {
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.addInitScript(
      ([lang, theme]) => {
        if (!localStorage.getItem("quorsql-settings")) localStorage.setItem("quorsql-settings", JSON.stringify({ language: lang, theme }));
      },
      [lang, theme],
    );
    return context;
  }

  // Screenshot plus the in-page inspection; problems are gathered, not thrown,
  // so one run names every fault of every screen.
  async function look(page, lang, screen, found) {
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(shots, `${lang}-${screen}.png`) });
    const problems = await page.evaluate(inspect, vocabulary(texts, lang));
    for (const p of problems) found.push(`${lang} ${screen}: ${p}`);
  }

  // A toolbar control, through the toolbar's overflow menu when the row has
  // no room for it.
  async function press(page, testid) {
    const direct = page.getByTestId(testid);
    if (await direct.isVisible()) return direct.click();
    await page.getByTestId("toolbar").getByTestId("toolbar-more").click();
    await page.getByTestId("toolbar-more-menu").getByTestId(testid).click();
  }

  const treeRow = (page, label) =>
    page.getByTestId("database-tree").getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText(label, { exact: true }) });

  async function walk(lang, conn, found) {
    const context = await contextIn(lang);
    const violations = [];
    try {
      const page = await startScreen(context, address);
      page.setDefaultTimeout(10000);
      await page.evaluate(() => document.addEventListener("securitypolicyviolation", (e) => console.error(`CSP ${e.violatedDirective} ${e.blockedURI}`)));
      await page.getByTestId("conn-card").first().waitFor();
      await look(page, lang, "connections", found);
      await page.getByTestId("new-connection").click();
      await page.locator(".conn-editor").waitFor();
      await look(page, lang, "connection-editor", found);
      await page.locator(".conn-editor .modal-x").click();
      await page.locator(".conn-editor").waitFor({ state: "detached" });

      await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
      await page.getByTestId("workspace").waitFor();
      await treeRow(page, conn.name).first().waitFor({ timeout: 10000 });
      const dbShown = await treeRow(page, conn.database).first().waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!dbShown) await treeRow(page, conn.name).first().click();
      await treeRow(page, conn.database).first().waitFor({ timeout: 10000 });
      const tShown = await treeRow(page, table).first().waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!tShown) await treeRow(page, conn.database).first().click();
      await treeRow(page, table).first().waitFor({ timeout: 10000 });
      await look(page, lang, "tree", found);

      await press(page, "tb-new-query");
      await page.getByTestId("sql-editor-tab").last().waitFor();
      await look(page, lang, "editor", found);
      await page.getByTestId("sql-code-editor").last().locator(".cm-content").click();
      await page.keyboard.type(`SELECT id, name, data FROM ${q(conn, table)} ORDER BY id`);
      await page.getByTestId("sql-run").last().click();
      await page.getByTestId("sql-grid-scroll").last().waitFor({ timeout: 15000 });
      await look(page, lang, "sql-tab", found);

      await treeRow(page, table).first().click();
      const grid = page.getByTestId("table-data").last();
      await grid.locator('tr[data-row="0"]').waitFor({ timeout: 15000 });
      await look(page, lang, "grid-tab", found);

      await press(page, "tb-settings");
      await page.getByTestId("settings-dialog").waitFor();
      await look(page, lang, "settings", found);
      await page.keyboard.press("Escape");
      violations.push(...page.consoleErrors.filter((e) => e.startsWith("CSP") || /Content Security Policy/i.test(e)));
    } finally {
      await context.close();
    }
    for (const v of violations) found.push(`${lang}: policy violation: ${v}`);
  }

  test("every built screen in all seven languages at 1280 × 800 shows only its language, no key names, every control inside the window and none over another", async () => {
    await prepare();
    const found = [];
    for (const [i, lang] of LANGS.entries()) {
      const conn = profiles[i % profiles.length];
      try {
        await walk(lang, conn, found);
      } catch (e) {
        found.push(`${lang} on ${conn.db_type}: walk stopped: ${String(e.message).split("\n")[0]}`);
      }
    }
    check(found.length === 0, `${found.length} problems:\n${found.join("\n")}`);
  });
}
