// Browser tests of the interface in its seven languages at 1280 × 800: every
// built screen, and every entry of the menus, toolbars, tab menu, tree menus,
// grid menus and editor toolbar with what it opens, is walked in every
// language and checked for words of another language, raw text keys,
// pictographs, and controls outside the window or over another.
// Registered by browser_test.mjs.
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { closeTabs, loadTexts, serverProfiles, startScreen } from "./pages.mjs";
import { expandDb, menuPick, nodeRow } from "./treemenu_test.mjs";

export const LANGS = ["bs", "hr", "sl", "en", "it", "de", "fr"];
export const VIEWPORT = { width: 1280, height: 800 };

// Whole texts that belong to other languages only, and the key names.
const ABBREVIATIONS = new Set(["AI", "PK", "FK", "DB", "ID", "OK", "SQL"]);

export function vocabulary(rows, lang) {
  const col = LANGS.indexOf(lang);
  const forms = (text) => text.split("|").map((s) => s.trim());
  const own = new Set();
  for (const row of Object.values(rows)) for (const f of forms(row[col])) own.add(f);
  const foreign = new Set();
  // Filled texts as patterns: what is left of a text around its
  // placeholders names its language once it holds enough letters.
  const pattern = (f) => `^${f.split(/\{[a-z]*\}/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join(".+?")}$`;
  // Two words at least: a lone word beside a count ("{n} tabeli") is a
  // word of several languages.
  const wordy = (f) => {
    const rest = f.replace(/\{[a-z]*\}/g, " ");
    return (rest.match(/\p{L}/gu) ?? []).length >= 8 && (rest.match(/\p{L}+/gu) ?? []).length >= 2;
  };
  const ownPatterns = new Set();
  for (const row of Object.values(rows)) for (const f of forms(row[col])) if (/\{[a-z]*\}/.test(f) && wordy(f)) ownPatterns.add(pattern(f));
  const foreignPatterns = new Set();
  const foreignForms = new Map();
  for (const row of Object.values(rows)) {
    row.forEach((text, i) => {
      if (i === col) return;
      for (const f of forms(text)) {
        if (own.has(f)) continue;
        if (/\{[a-z]*\}/.test(f)) {
          if (wordy(f) && !ownPatterns.has(pattern(f))) {
            foreignPatterns.add(pattern(f));
            foreignForms.set(pattern(f), f);
          }
          continue;
        }
        // Short words name a language only in capitals ("DA", "NEU"), save
        // the abbreviations every language shows as they are (AI for auto
        // increment, PK, DB); other short words and lone braces are too ambiguous.
        if ((f.length < 4 && !(/^\p{Lu}{2,3}$/u.test(f) && !ABBREVIATIONS.has(f))) || /[{}]/.test(f)) continue;
        foreign.add(f);
      }
    });
  }
  const keys = Object.keys(rows).filter((k) => !own.has(k));
  // The literal text before a pattern's first placeholder and after its
  // last: a text that does not start and end with them cannot match, and
  // testing the 800-odd patterns on every text was most of a look.
  const ends = [...foreignPatterns].map((p) => {
    const parts = foreignForms.get(p).split(/\{[a-z]*\}/);
    return [parts[0], parts[parts.length - 1]];
  });
  return { foreign: [...foreign], keys, own: [...own], foreignPatterns: [...foreignPatterns], foreignEnds: ends, ownPatterns: [...ownPatterns], lang };
}

// Runs in the page: what a user of this screen would call broken.
// The words of a language are sent to a page once and kept there (a look
// sent 300 KB of them each time); null asks for them.
// It starts once the page has stood still: no change to the document for
// QUIET_MS and no transition or finite animation under way, or SETTLE_CAP_MS.
const QUIET_MS = 40;
const SETTLE_CAP_MS = 2000;
async function inspect({ lang, words, quietMs, capMs }) {
  await new Promise((resolve) => {
    let last = performance.now();
    const began = last;
    const watch = new MutationObserver(() => (last = performance.now()));
    watch.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    const moving = () => document.getAnimations().some((a) => a.playState === "running" && Number.isFinite(a.effect?.getComputedTiming().endTime));
    const tick = () => {
      const now = performance.now();
      if ((now - last >= quietMs && !moving()) || now - began >= capMs) {
        watch.disconnect();
        resolve();
      } else setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
  });
  if (words) {
    window.__quorsqlLookWords = {
      lang,
      foreign: words.foreignPatterns.map((p, i) => ({ re: new RegExp(p, "su"), head: words.foreignEnds[i][0], tail: words.foreignEnds[i][1] })),
      ownRes: words.ownPatterns.map((p) => new RegExp(p, "sui")),
      foreignSet: new Set(words.foreign),
      ownSet: new Set(words.own),
      keySet: new Set(words.keys),
    };
  }
  const kept = window.__quorsqlLookWords;
  if (kept?.lang !== lang) return null;
  const { foreignSet, ownSet, keySet, ownRes } = kept;
  const fits = (f, s) => s.length >= f.head.length + f.tail.length && s.startsWith(f.head) && s.endsWith(f.tail);
  const foreignMatch = (text, bare) => kept.foreign.some((f) => (fits(f, text) && f.re.test(text)) || (fits(f, bare) && f.re.test(bare)));
  // How each language groups digits; French takes either no-break space.
  const group = { bs: ".", hr: ".", sl: ".", en: ",", it: ".", de: ".", fr: "\u202f\u00a0 " }[lang];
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
    if ((foreignSet.has(text) || foreignSet.has(bare)) && !ownSet.has(text) && !ownSet.has(bare)) problems.push(`other language ${what}: "${text}" in ${describe(el)}`);
    if (keySet.has(text) || keySet.has(bare)) problems.push(`raw key ${what}: "${text}" in ${describe(el)}`);
    // A placeholder left unfilled ("{folder}/{database}") is no text of any language.
    if (/\{[a-z][A-Za-z]*\}/.test(text) && !el.closest("td, .cm-content, code, pre, textarea, input")) problems.push(`placeholder ${what}: "${text}" in ${describe(el)}`);
    // A count beside a word of this language ("2 Tabelle" in Italian) is this language.
    const uncounted = bare.replace(/^[\d\s.,\u202f\u00a0]+|[\d\s.,\u202f\u00a0]+$/gu, "");
    if (text.length < 400 && !ownSet.has(uncounted) && foreignMatch(text, bare) && !ownRes.some((r) => r.test(text) || r.test(bare))) problems.push(`other language ${what}: "${text}" in ${describe(el)}`);
    // Numbers the program writes use the language's digit grouping; values
    // of the user's data (cells, code) are theirs.
    if (!el.closest("td, .cm-content, code, pre, textarea, input, [data-testid=tree-search]"))
      for (const m of text.matchAll(/(?<![\d.,])\d{1,3}((?:[.,\u202f\u00a0 ])\d{3})+(?![\d.,]\d)/gu))
        if (!group.includes(m[1][0])) problems.push(`number in another language's form: "${m[0]}" in ${describe(el)}`);
    // Pictographs need an emoji font, which a plain system may lack.
    if (what === "text" && /\p{Emoji_Presentation}|[\u{1F000}-\u{1FAFF}\u{FE0F}\u{231A}\u{231B}\u{23F0}-\u{23FA}\u{2795}-\u{2797}\u{29C9}\u{FF0B}]/u.test(text)) problems.push(`emoji: "${text}" in ${describe(el)}`);
  };
  // Marked translate="no": names of the server's own words (privileges,
  // keys), the same in every language.
  const fixed = (el) => el.closest('[translate="no"]') !== null;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (el && el.closest("option") === null && !fixed(el) && visible(el)) {
      checkText(n.textContent, el, "text");
      // A text filled from values is drawn in pieces: its element reads whole.
      if (n === el.firstChild && el.childNodes.length > 1 && [...el.childNodes].every((c) => c.nodeType === Node.TEXT_NODE)) checkText(el.textContent, el, "text");
    }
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
    for (let n = el, p = el.parentElement; p && p !== document.body; n = p, p = p.parentElement) {
      // A fixed box (a dialog drawn inside the tree) is clipped by none of
      // its ancestors.
      if (getComputedStyle(n).position === "fixed") break;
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
  const centreInSight = (el, x, y) => {
    for (let n = el, p = el.parentElement; p && p !== document.body; n = p, p = p.parentElement) {
      if (getComputedStyle(n).position === "fixed") break;
      const s = getComputedStyle(p);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const q = p.getBoundingClientRect();
      if (x < q.left || x > q.right || y < q.top || y > q.bottom) return false;
    }
    return true;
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
    // A control scrolled out of its box is not drawn where its box lies
    // (a long list's rows below the fold, over the fields under the list).
    if (!c && !centreInSight(el, x, y)) continue;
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
      // An open menu lies over the controls below it while it is open.
      const popup = (el) => el.closest('.menu-drop, .context-menu, [role=menu], [data-testid=toolbar-more-menu]') !== null;
      if (popup(a) !== popup(b)) continue;
      const w = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (w > 1 && h > 1) problems.push(`overlap: ${describe(a)} and ${describe(b)}`);
    }
  }
  return problems;
}

// Runs in the page: headers and fields inside `box` whose words do not fit
// them, and controls its scrolling cannot bring into sight.
function cutWords(box) {
  const problems = [];
  const wrap = box.closest(".imp-table-wrap") ?? box.parentElement;
  const reach = wrap.getBoundingClientRect();
  for (const el of box.querySelectorAll("th, input:not([type=checkbox]), select")) {
    const what = el.tagName === "TH" ? el.textContent : (el.value || el.placeholder);
    if (what && el.scrollWidth > el.clientWidth + 1) problems.push(`cut: ${el.tagName.toLowerCase()} "${what.trim().slice(0, 30)}" (${el.clientWidth} of ${el.scrollWidth} px)`);
  }
  // A control right of what the box can scroll to is off the edge for good.
  for (const el of box.querySelectorAll("button, input, select")) {
    const r = el.getBoundingClientRect();
    if (r.right > reach.left + wrap.scrollWidth - wrap.scrollLeft + 1 || r.right > window.innerWidth) problems.push(`off the edge: ${el.tagName.toLowerCase()} at ${Math.round(r.right)} px`);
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
  const csv = path.join(work, "languages.csv");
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
  const DIGITS = `(${[0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map((d) => `SELECT ${d} AS d`).join(" UNION ALL ")})`;
  const q = (c, name) => (c.db_type === "mariadb" ? `\`${name}\`` : `"${name}"`);
  let ready = null;
  let texts = null;
  const words = {};

  // One set of objects for every language: each engine gets a table with a
  // binary column, a view, and where the engine has them a function and a
  // system-versioned table; MariaDB, whose sequences the tree lists, a sequence.
  const prepare = () =>
    (ready ??= (async () => {
      texts = await loadTexts(root);
      mkdirSync(shots, { recursive: true });
      rmSync(file, { force: true });
      writeFileSync(file, "");
      writeFileSync(script, "SELECT 1;\n");
      writeFileSync(csv, "id,name,amount\n1,alpha,2.5\n");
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
          mariadb: ["CREATE TABLE lang_hist (id INT PRIMARY KEY, v VARCHAR(10)) WITH SYSTEM VERSIONING", "CREATE FUNCTION lang_fn() RETURNS INT RETURN 1", "CREATE SEQUENCE lang_seq"],
          postgres: ["CREATE FUNCTION lang_fn() RETURNS int LANGUAGE sql AS 'SELECT 1'"],
          sqlite: [],
        }[engine];
        for (const s of [
          `DROP TABLE IF EXISTS ${q(c, table)}`,
          `CREATE TABLE ${q(c, table)} (id INT PRIMARY KEY, name VARCHAR(40), data ${bin})`,
          `INSERT INTO ${q(c, table)} VALUES (1, 'alpha', ${blob}), (2, 'beta', NULL)`,
          // Counts above a thousand, so every screen's numbers show their grouping.
          `INSERT INTO ${q(c, table)} (id, name) SELECT n, ${engine === "mariadb" ? "CONCAT('r', n)" : "'r' || n"} FROM (SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d AS n FROM ${DIGITS} a, ${DIGITS} b, ${DIGITS} c, ${DIGITS} e) x WHERE n BETWEEN 3 AND 1234`,
          `DROP TABLE IF EXISTS ${q(c, "lang_more")}`,
          `CREATE TABLE ${q(c, "lang_more")} (id INT PRIMARY KEY)`,
          `CREATE VIEW lang_view AS SELECT id, name FROM ${q(c, table)}`,
          ...more,
        ])
          await run(c, c.database, s);
        await h.evaluate((c) => QuorIpc.invoke("save_connection", { conn: c }), c);
      }
      await own.close();
    })());

  // A walk's screenshots of an earlier run go before it starts. Walks of
  // other languages, or the other walk of the same language, may be under
  // way in other programs: only this walk's own names are removed (the
  // control walk's all start with "<lang>-controls").
  const clearShots = (lang, controls) => {
    for (const f of readdirSync(shots))
      if (f.startsWith(`${lang}-`) && f.startsWith(`${lang}-controls`) === controls) rmSync(path.join(shots, f), { force: true });
  };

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
    // The requests of its pages not yet answered, with when they were sent,
    // so that a look waits for a screen that is still loading rather than
    // for a fixed time.
    const inflight = { open: new Map(), sent: 0 };
    context.inflight = inflight;
    context.on("request", (r) => (inflight.open.set(r, Date.now()), inflight.sent++));
    for (const end of ["requestfinished", "requestfailed"]) context.on(end, (r) => inflight.open.delete(r));
    let sockets = 0;
    await context.routeWebSocket(/\/ipc\?token=/, (ws) => {
      const server = ws.connectToServer();
      const socket = ++sockets;
      ws.onMessage((m) => {
        const msg = JSON.parse(String(m));
        if (msg.cmd === "pick_sql_file") return ws.send(JSON.stringify({ id: msg.id, ok: { path: script, filename: path.basename(script) } }));
        if (msg.id !== undefined) {
          inflight.open.set(`${socket}:${JSON.stringify(msg.id)}`, Date.now());
          inflight.sent++;
        }
        server.send(m);
      });
      // Answers begin with their id; read off the front, since a page of
      // rows is long to parse.
      server.onMessage((m) => {
        const id = /^\{\s*"id"\s*:\s*("(?:[^"\\]|\\.)*"|-?\d+)/.exec(String(m));
        if (id) inflight.open.delete(`${socket}:${id[1]}`);
        ws.send(m);
      });
    });
    return context;
  }

  // The in-page inspection, with a screenshot of every screen that fails it;
  // problems are gathered, not thrown, so one run names every fault.
  async function look(page, lang, screen, found) {
    words[lang] ??= vocabulary(texts, lang);
    const inflight = page.context().inflight;
    // A request unanswered for longer than the cap is a long one (or its
    // page is gone): it holds no look up.
    const waiting = () => [...inflight.open.values()].some((t) => Date.now() - t < SETTLE_CAP_MS);
    const answered = async () => {
      while (waiting()) await new Promise((r) => setTimeout(r, 10));
    };
    // A request sent while the page settled (a screen that loads in steps)
    // is waited for and the page looked at again, a few times at most.
    let problems = null;
    for (let round = 0; round < 4; round++) {
      await answered();
      const sent = inflight.sent;
      const settle = { lang, quietMs: QUIET_MS, capMs: SETTLE_CAP_MS };
      problems = (await page.evaluate(inspect, settle)) ?? (await page.evaluate(inspect, { ...settle, words: words[lang] }));
      if (inflight.sent === sent && !waiting()) break;
    }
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
    // A box with a setup to lose asks first; the walk lets it go.
    const ask = page.getByTestId("queued-dialog");
    const gone = () => box.waitFor({ state: "detached", timeout: 400 }).then(() => "gone", () => false);
    const first = await Promise.race([ask.waitFor({ timeout: 400 }).then(() => "asked", () => false), gone()]);
    if (first === "asked") await ask.getByTestId("dialog-ok").click();
    if (first === "gone" || (await gone())) return;
    const x = box.locator(".modal-x").first();
    if (await x.isVisible().catch(() => false)) await x.click();
    else await box.locator(".modal-foot button.btn-default:enabled, .dialog-foot button.btn-default:enabled").first().click();
    await box.waitFor({ state: "detached", timeout: 3000 });
  }

  // A tab with typed SQL asks first; the question is answered yes.
  const closeTab = (page) => closeTabs(page, () => page.locator(".tab.active [data-testid=tab-close]").click());
  const closeById = (page, id) => closeTabs(page, () => page.locator(`.tab[data-tab-id=${JSON.stringify(id)}] [data-testid=tab-close]`).click());

  // One screen of each tab kind and each dialog. `on` lists the engines that
  // have the screen; language i sees screen k on on[(i + k) % on.length], so
  // over the seven languages every screen is seen on each of its engines.
  // `open` shows the screen and returns the test id to wait for; `close`
  // (default: close the active tab) puts the workspace back.
  const ALL = ["mariadb", "postgres", "sqlite"];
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
        for (const id of ["grid-filter-toggle", "grid-viewer-toggle", "grid-stats-toggle"]) await tool(grid, id);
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
    { name: "import-wizard", on: ALL, open: async (page) => { await press(page, "tb-import"); return { wait: "import-wizard", keep: true }; } },
    {
      // The new table's fields and the existing table's mapping, each word
      // and value whole at 1280 px.
      name: "import-fields",
      same: true,
      open: async (page) => {
        const wizard = page.getByTestId("import-wizard");
        await wizard.getByTestId("imp-file").setInputFiles(csv);
        await wizard.getByTestId("imp-preview").click();
        await wizard.getByTestId("imp-next").click();
        return { wait: "imp-fields", cut: "[data-testid=imp-fields]", keep: true };
      },
    },
    {
      name: "import-mapping",
      same: true,
      open: async (page) => {
        await page.getByTestId("import-wizard").getByTestId("imp-mode-existing").click();
        await page.getByTestId("imp-table-select").selectOption(table);
        await page.getByTestId("imp-map-target").first().locator("option[value=name]").waitFor({ state: "attached" });
        return { wait: "imp-mapping", cut: "[data-testid=imp-mapping]", close: (page) => dismiss(page, "import-wizard") };
      },
    },
    { name: "xml-import", on: ALL, open: async (page, s) => { await menu(page, s.T, "menuTools", "menuRecreateXml"); return dialogOf("xml2db-dialog"); } },
    { name: "transfer-wizard", on: ALL, open: async (page, s) => { await s.pick(s.D, "dataTransfer"); return tabOf("transfer-wizard"); } },
    { name: "data-search", on: ALL, open: async (page) => { await press(page, "tb-search"); return tabOf("data-search-tab"); } },
    { name: "data-compare", on: ALL, open: async (page) => { await press(page, "tb-compare"); return tabOf("data-compare-tab"); } },
    { name: "profiler", on: ALL, open: async (page) => { await press(page, "tb-profiler"); return tabOf("profiler-tab"); } },
    { name: "query-builder", on: ALL, open: async (page) => { await press(page, "tb-vqb"); return tabOf("vqb-tab"); } },
    { name: "er-diagram", on: ALL, open: async (page, s) => { await s.pick(s.D, "er"); return tabOf("er-diagram"); } },
    {
      name: "structure",
      on: ALL,
      open: async (page, s) => {
        await s.pick(`${s.D}::${table}`, "openStructure");
        // A column not yet applied carries its mark.
        await page.getByTestId("table-structure").last().getByTestId("ts-add-column").click();
        return tabOf("table-structure");
      },
    },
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
      // SQL Server's protocol, SSH's fields, and a test's answer, each in
      // the language shown.
      const ed = page.locator(".conn-editor");
      await ed.locator("[data-engine=mssql]").click();
      await look(page, lang, "connection-editor mssql", found);
      await ed.locator("[data-engine=mariadb]").click();
      await ed.locator(".modal-tab[data-tab=ssh]").click();
      await ed.getByTestId("ssh-enable").check();
      await look(page, lang, "connection-editor ssh", found);
      await ed.locator(".modal-tab[data-tab=basic]").click();
      await ed.locator("[data-engine=sqlite]").click();
      await ed.getByTestId("conn-sqlite-path").fill(file);
      await ed.getByTestId("editor-test").click();
      await ed.locator(".conn-test-line.ok").waitFor();
      await look(page, lang, "connection-editor tested", found);
      await page.locator(".conn-editor .modal-x").click();
      await page.locator(".conn-editor").waitFor({ state: "detached" });

      const names = Object.keys(engines);
      const first = engines[names[i % names.length]];
      await page.getByTestId("conn-card").filter({ hasText: first.name }).click();
      await page.getByTestId("workspace").waitFor();
      const opened = new Set();
      const expand = async (c) => {
        if (opened.has(c.id)) return;
        await expandDb(page, c.id, c.database, { opened: c === first });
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
          await look(page, lang, where, found);
          if (shown.cut) for (const p of await page.locator(shown.cut).evaluate(cutWords)) found.push(`${lang} ${where}: ${p}`);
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

  // ---- Every control in every language ------------------------------------
  // The entries of the menus, toolbars, tab menu, grid menus, editor toolbar
  // and tree menus, each read where it is offered and pressed, and what it
  // opens inspected. Their full effects are checked in English by the
  // controls and tree menu tests; here a press must open something that
  // speaks the language. Language i walks on engine i % 3, so every entry is
  // seen on every engine and in every language.

  // What a press changed: new tabs, dialogs, the connection screen.
  const state = (page) =>
    page.evaluate(() => ({
      tabs: [...document.querySelectorAll("[data-testid=tab]")].map((e) => e.dataset.tabId),
      dialogs: [...document.querySelectorAll(".modal-backdrop, [role=dialog]")].filter((e) => e.getBoundingClientRect().width > 0).length,
      manager: !!document.querySelector("[data-testid=connection-manager]"),
    }));
  const changed = (page, before) =>
    page.waitForFunction(
      (b) => {
        const tabs = [...document.querySelectorAll("[data-testid=tab]")].map((e) => e.dataset.tabId);
        const dialogs = [...document.querySelectorAll(".modal-backdrop, [role=dialog]")].filter((e) => e.getBoundingClientRect().width > 0).length;
        return tabs.some((t) => !b.tabs.includes(t)) || dialogs > b.dialogs || (!!document.querySelector("[data-testid=connection-manager]") && !b.manager);
      },
      before,
      { timeout: 10000 },
    );

  // Presses, waits for what opens, inspects it and puts the workspace back:
  // a new tab is closed, a dialog dismissed (a confirmation is answered
  // Cancel), the connection screen left through the card of `conn`.
  // `editor`: the press asks for the profile's editor, which the manager
  // opens a frame or more after it is drawn.
  async function opens(page, lang, where, found, press, conn, { editor: wantsEditor = false } = {}) {
    const T = (key) => texts[key]?.[LANGS.indexOf(lang)] ?? key;
    const before = await state(page);
    await press();
    await changed(page, before);
    const after = await state(page);
    const fresh = after.tabs.filter((t) => !before.tabs.includes(t));
    if (after.manager && !before.manager) {
      // Edit Connection opens the profile's editor over the manager.
      const editor = page.getByTestId("connection-editor");
      if (wantsEditor) await editor.waitFor();
      await look(page, lang, where, found);
      if (await editor.isVisible().catch(() => false)) {
        await editor.locator(".modal-x").click();
        await editor.waitFor({ state: "detached" });
      }
      await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
      await page.getByTestId("workspace").waitFor();
      return;
    }
    if (after.dialogs > before.dialogs) {
      // A dialog that is still loading shows its final texts once its
      // requests are answered, which the look waits for.
      await look(page, lang, where, found);
      // Its own close control first (not every dialog takes Escape), its
      // footer's Cancel or Close next, Escape last.
      for (let n = 0; n < 3 && (await state(page)).dialogs > before.dialogs; n++) {
        const top = page.locator(".modal-backdrop, [role=dialog]").last();
        const x = top.locator(".modal-x").first();
        // Never a footer's other plain buttons: one of them resets the settings.
        const foot = top.locator(".modal-foot button:enabled, .dialog-foot button:enabled").filter({ hasText: new RegExp(`^\\s*(${[T("cancel"), T("close")].map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("|")})\\s*$`) }).first();
        if (await x.isVisible().catch(() => false)) await x.click();
        else if (await foot.isVisible().catch(() => false)) await foot.click();
        else await page.keyboard.press("Escape");
        await page
          .waitForFunction((d) => [...document.querySelectorAll(".modal-backdrop, [role=dialog]")].filter((e) => e.getBoundingClientRect().width > 0).length <= d, before.dialogs, { timeout: 3000 })
          .catch(() => {});
      }
      if ((await state(page)).dialogs > before.dialogs) throw new Error("the dialog it opened does not close");
    }
    for (const id of fresh) {
      const screen = page.locator(`[data-screen-of=${JSON.stringify(id)}]`);
      await page.waitForFunction((i) => (document.querySelector(`[data-screen-of="${CSS.escape(i)}"]`)?.innerText.trim().length ?? 0) > 0, id, { timeout: 10000 });
      await screen.locator(".loading, .spinner").first().waitFor({ state: "detached", timeout: 5000 }).catch(() => {});
      await look(page, lang, where, found);
      await closeById(page, id);
      await page.locator(`.tab[data-tab-id=${JSON.stringify(id)}]`).waitFor({ state: "detached" });
    }
  }

  // Tree entries pressed here open a screen, a dialog or a confirmation; the
  // others copy, paste, duplicate, dump through the native file dialog or
  // open the file manager, which the tree menu test checks in English.
  const TREE_PRESS = new Set([
    "editConn", "deleteConn", "createDb", "users", "privileges",
    "er", "dropDb", "newTable", "newView", "triggers", "backup", "executeSql", "structCompare", "dataTransfer", "visualQuery",
    "processList", "scheduler", "dbProperties", "renameDb", "maintenance:check", "maintenance:optimize", "maintenance:repair", "maintenance:analyze",
    "openData", "openStructure", "rowHistory", "renameTable", "ddlInEditor", "dump:sample", "importToTable", "truncate", "empty", "drop",
    "dropTables", "truncateTables", "emptyTables", "dropAllTables",
    "openView", "openDesign", "dropViews", "openRoutines", "openSequence", "dropSequence", "deleteQueries",
  ]);

  async function controlWalk(lang, i, found) {
    const col = LANGS.indexOf(lang);
    const T = (key) => texts[key]?.[col] ?? key;
    const names = Object.keys(engines);
    const conn = engines[names[i % names.length]];
    const C = `conn::${conn.id}::${conn.database}`;
    const context = await contextIn(lang);
    // A saved query in every engine's database, for the saved-query menu.
    await context.addInitScript(
      (list) => {
        if (!localStorage.getItem("quorsql-saved-queries")) localStorage.setItem("quorsql-saved-queries", JSON.stringify(list));
      },
      Object.entries(engines).map(([engine, c]) => ({ id: `lang-q-${engine}`, createdAt: 1, name: "lang_saved", sql: "SELECT 1", connId: c.id, database: c.database })),
    );
    await context.route("https://quorsql.app/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: "<title>docs</title>docs" }));
    const failures = [];
    const step = async (where, fn) => {
      try {
        await fn();
        // A dialog closed the wrong way could reset the settings: the rest
        // of the walk would then read another language.
        const stored = await page.evaluate(() => localStorage.getItem("quorsql-settings"));
        const now = JSON.parse(stored ?? "{}").language;
        // What is stored and which windows are open tell a reset, a partial
        // write and another window's write apart.
        if (now !== lang)
          throw new Error(`the language changed to ${now} (stored: ${stored ?? "nothing"}; windows: ${context.pages().map((p) => p.url().replace(/#.*/, "")).join(", ")})`);
      } catch (e) {
        found.push(`${lang} ${where} (${conn.db_type}): could not be walked: ${String(e.message).split("\n")[0]}`);
        console.error(`[languages] ${found[found.length - 1]}`);
        await page.screenshot({ path: path.join(shots, `${lang}-controls-${where.replace(/\W+/g, "_")}-stopped.png`) }).catch(() => {});
        for (let n = 0; n < 3; n++) await page.keyboard.press("Escape").catch(() => {});
        await page.mouse.click(5, 795).catch(() => {});
      }
    };
    let page = null;
    try {
      page = await startScreen(context, address);
      // As in the screen walk: other workers' tests run beside it, and a
      // loaded machine may take its time over a screen.
      page.setDefaultTimeout(20000);
      page.on("pageerror", (e) => failures.push(`page error: ${String(e).split("\n")[0]}`));
      await page.getByTestId("conn-card").filter({ hasText: conn.name }).click();
      await page.getByTestId("workspace").waitFor();
      await expandDb(page, conn.id, conn.database);
      const where = (s) => `controls ${s}`;

      // Main menu with no tab open: the entries that need one say why.
      const menuBar = page.getByTestId("menu-bar").locator(".menu-item");
      const menuCount = await menuBar.count();
      await step(where("menus, no tab"), async () => {
        for (let m = 0; m < menuCount; m++) {
          await menuBar.nth(m).click({ position: { x: 4, y: 4 } });
          await page.locator(".menu-drop").waitFor();
          await look(page, lang, where(`menu ${m + 1} (no tab)`), found);
          await page.keyboard.press("Escape");
        }
      });

      // The table's data is the tab the menus, grid and tab menu work on.
      const dataTab = `table::${conn.id}::${conn.database}::${table}`;
      const openGrid = async () => {
        await expandDb(page, conn.id, conn.database);
        if (await page.locator(`.tab[data-tab-id=${JSON.stringify(dataTab)}]`).count()) return page.locator(`.tab[data-tab-id=${JSON.stringify(dataTab)}]`).click();
        await nodeRow(page, `${C}::${table}`).click();
        await page.locator(`[data-screen-of=${JSON.stringify(dataTab)}] tr[data-row="0"]`).first().waitFor();
      };
      await step(where("grid"), openGrid);
      const grid = () => page.locator(`[data-screen-of=${JSON.stringify(dataTab)}]`);

      // Entries whose press changes the page in place.
      const inPlace = {
        menuCompactView: async (press) => {
          await press();
          await page.waitForFunction(() => document.documentElement.classList.contains("compact"));
          await look(page, lang, where("compact view"), found);
          await press();
          await page.waitForFunction(() => !document.documentElement.classList.contains("compact"));
        },
        menuFullscreen: async (press) => {
          await press();
          await page.waitForFunction(() => document.fullscreenElement !== null);
          await look(page, lang, where("full screen"), found);
          await page.evaluate(() => document.exitFullscreen());
        },
        menuRefresh: async (press) => {
          await press();
          await grid().locator('tr[data-row="0"]').first().waitFor();
          await look(page, lang, where("refreshed grid"), found);
        },
        menuOnlineHelp: async (press) => {
          const opened = context.waitForEvent("page");
          await press();
          await (await opened).close();
        },
        menuCloseTab: async (press) => {
          await page.keyboard.press("Control+t");
          await page.getByTestId("sql-editor-tab").last().waitFor();
          const n = await page.getByTestId("tab").count();
          await press();
          await page.waitForFunction((n) => document.querySelectorAll("[data-testid=tab]").length === n - 1, n);
          await openGrid();
        },
        // Exit is pressed last, in a page of its own.
        menuExit: null,
      };
      const keyOf = (label) => Object.keys(inPlace).find((k) => T(k) === label) ?? Object.keys(texts).find((k) => T(k) === label);
      for (let m = 0; m < menuCount; m++) {
        await step(where(`menu ${m + 1}`), async () => {
          await openGrid();
          await menuBar.nth(m).click({ position: { x: 4, y: 4 } });
          await look(page, lang, where(`menu ${m + 1}`), found);
          const entries = await page.locator(".menu-drop .menu-entry").evaluateAll((es) => es.map((e) => ({ label: e.querySelector(".menu-entry-label").textContent, off: e.getAttribute("aria-disabled") === "true" })));
          await page.keyboard.press("Escape");
          for (const [j, e] of entries.entries()) {
            if (e.off) continue;
            const key = keyOf(e.label);
            if (key === undefined) {
              found.push(`${lang} menu ${m + 1}: "${e.label}" is no text of ${lang}`);
              continue;
            }
            const press = async () => {
              await menuBar.nth(m).click({ position: { x: 4, y: 4 } });
              await page.locator(".menu-drop .menu-entry").nth(j).dispatchEvent("mousedown");
            };
            await step(where(`menu ${key}`), async () => {
              if (key in inPlace) {
                if (inPlace[key]) await inPlace[key](press);
              } else await opens(page, lang, where(key), found, press, conn);
            });
          }
        });
      }

      // Main toolbar, More included.
      await step(where("toolbar"), async () => {
        await openGrid();
        const bar = page.getByTestId("toolbar");
        const ids = await bar.locator("[data-testid^=tb-]").evaluateAll((es) => es.map((e) => e.dataset.testid));
        const more = bar.getByTestId("toolbar-more");
        if (await more.isVisible()) {
          await more.click();
          await look(page, lang, where("toolbar More"), found);
          ids.push(...(await bar.getByTestId("toolbar-more-menu").locator("[data-testid^=tb-]").evaluateAll((es) => es.map((e) => e.dataset.testid))));
          await page.keyboard.press("Escape");
        }
        for (const id of new Set(ids)) await step(where(id), async () => (await openGrid(), await opens(page, lang, where(id), found, () => press(page, id), conn)));
      });

      // Tab bar and tab menu.
      await step(where("tab bar"), async () => {
        await opens(page, lang, where("tab +"), found, () => page.getByTestId("tab-new-query").click(), conn);
        const split = await state(page);
        await page.getByTestId("tab-new-split").click();
        await changed(page, split);
        await look(page, lang, where("tab split"), found);
        for (const id of (await state(page)).tabs.filter((t) => !split.tabs.includes(t)).reverse()) await closeById(page, id);
        await page.getByTestId("recent-open").click();
        await page.getByTestId("recent-list").waitFor();
        await look(page, lang, where("open tabs list"), found);
        await page.getByTestId("recent-open").click();
        await page.locator(`.tab[data-tab-id=${JSON.stringify(dataTab)}]`).click({ button: "right" });
        await page.getByTestId("tab-menu").waitFor();
        await look(page, lang, where("tab menu"), found);
        const win = context.waitForEvent("page");
        await page.getByTestId("tab-menu-detach").click();
        const detached = await win;
        await detached.getByTestId("table-data").waitFor();
        await detached.setViewportSize(VIEWPORT);
        await look(detached, lang, where("detached tab"), found);
        await detached.close();
        await page.keyboard.press("Control+t");
        await page.getByTestId("sql-editor-tab").last().waitFor();
        const tabs = page.locator("[data-testid=tab]");
        // Typed SQL makes the close ask, in the language shown.
        await page.getByTestId("sql-editor-tab").last().locator(".cm-content").click();
        await page.keyboard.insertText("SELECT 1");
        await tabs.last().click({ button: "right" });
        await closeTabs(page, () => page.getByTestId("tab-menu-close-others").click());
        await page.waitForFunction(() => document.querySelectorAll("[data-testid=tab]").length === 1);
        await tabs.last().click({ button: "right" });
        await page.getByTestId("tab-menu-close").click();
        await page.getByTestId("queued-dialog").waitFor();
        await look(page, lang, where("close question"), found);
        await page.getByTestId("queued-dialog").getByTestId("dialog-ok").click();
        await page.waitForFunction(() => document.querySelectorAll("[data-testid=tab]").length === 0);
      });

      // Grid toolbar, row menu with its submenu, column menu.
      await step(where("grid toolbar"), async () => {
        await openGrid();
        await grid().locator('tr[data-row="0"] td').nth(3).click();
        for (const id of ["grid-filter-toggle", "grid-colfilter-toggle", "grid-viewer-toggle", "grid-stats-toggle"]) {
          await tool(grid(), id);
          await look(page, lang, where(id), found);
          await tool(grid(), id);
        }
        await grid().getByTestId("grid-columns").click();
        await grid().getByTestId("grid-columns-list").waitFor();
        await look(page, lang, where("grid-columns"), found);
        await page.mouse.click(5, 795);
        await opens(page, lang, where("grid-export"), found, () => tool(grid(), "grid-export"), conn);
        await grid().getByTestId("grid-new-row").click();
        await look(page, lang, where("grid-new-row"), found);
        await page.keyboard.press("Escape");
        if (await grid().getByTestId("grid-discard").isEnabled()) await grid().getByTestId("grid-discard").click();
      });
      await step(where("grid menus"), async () => {
        // The new row of the step before scrolled to the end of the page.
        await grid().locator(".grid-body").evaluate((e) => (e.scrollTop = 0));
        await grid().locator('tr[data-row="0"] td').nth(3).click({ button: "right" });
        await page.getByTestId("grid-row-menu").waitFor();
        await look(page, lang, where("row menu"), found);
        await page.getByTestId("grid-copy-as").hover();
        await page.getByTestId("grid-copy-as-menu").waitFor();
        await look(page, lang, where("row menu, copy as"), found);
        await page.getByTestId("grid-insert-above").click();
        await grid().locator("td input").first().waitFor();
        await look(page, lang, where("row inserted"), found);
        await page.keyboard.press("Escape");
        if (await grid().getByTestId("grid-discard").isEnabled()) await grid().getByTestId("grid-discard").click();
        for (const id of ["grid-col-set-empty", "grid-col-set-null"]) {
          await grid().locator("thead th").nth(3).click({ button: "right" });
          await page.getByTestId("grid-col-menu").waitFor();
          if (id === "grid-col-set-empty") await look(page, lang, where("column menu"), found);
          await opens(page, lang, where(id), found, () => page.getByTestId(id).click(), conn);
        }
        if (await grid().getByTestId("grid-discard").isEnabled()) await grid().getByTestId("grid-discard").click();
      });

      // SQL editor toolbar, More included, on a result of the table.
      await step(where("editor"), async () => {
        await press(page, "tb-new-query");
        const ed = page.getByTestId("sql-editor-tab").last();
        await ed.locator(".cm-content").click();
        await page.keyboard.insertText(`SELECT id, name FROM ${q(conn, table)} ORDER BY id`);
        await ed.getByTestId("sql-run").click();
        await ed.getByTestId("sql-grid").first().waitFor();
        await ed.getByTestId("sql-grid").locator("tbody td").nth(2).click({ button: "right" });
        await page.getByTestId("sql-grid-menu").waitFor();
        await look(page, lang, where("result menu"), found);
        await page.keyboard.press("Escape");
        await page.mouse.click(640, 795);
        const bar = ed.getByTestId("sql-toolbar");
        const shown = await bar.locator(":scope > .bar-item button").count();
        const more = bar.getByTestId("toolbar-more");
        let hidden = 0;
        if (await more.isVisible()) {
          await more.click();
          await look(page, lang, where("editor More"), found);
          hidden = await bar.getByTestId("toolbar-more-menu").locator("button").count();
          await page.keyboard.press("Escape");
        }
        const button = async (n) => {
          if (n < shown) return bar.locator(":scope > .bar-item button").nth(n).click();
          await more.click();
          await bar.getByTestId("toolbar-more-menu").locator("button").nth(n - shown).click();
        };
        const about = async (n) => {
          if (n < shown) return bar.locator(":scope > .bar-item button").nth(n).evaluate((b) => ({ label: b.innerText.trim(), testid: b.dataset.testid ?? "", title: b.title }));
          await more.click();
          const d = await bar.getByTestId("toolbar-more-menu").locator("button").nth(n - shown).evaluate((b) => ({ label: b.innerText.trim(), testid: b.dataset.testid ?? "", title: b.title }));
          await page.keyboard.press("Escape");
          return d;
        };
        // Run, its selection form, Explain and Format work in the tab itself.
        const local = (d) => ["sql-run", "sql-format"].includes(d.testid) || d.label === T("sqlRunSelection") || d.label === T("explainBtn");
        for (let n = 0; n < shown + hidden; n++) {
          const d = await about(n);
          await step(where(`editor ${d.label}`), async () => {
            if (d.testid === "sql-clear") return;
            if (d.testid === "sql-ai-toggle") {
              // The panel sits beside the editor, in the tab's screen.
              const shownTab = page.locator(".tab-screen:not(.hidden)");
              await button(n);
              await shownTab.getByTestId("ai-panel").waitFor();
              await look(page, lang, where("AI panel"), found);
              await shownTab.getByTestId("ai-panel-close").click();
              return;
            }
            if (local(d)) {
              await button(n);
              await page.waitForFunction(() => !document.querySelector(".tab-screen:not(.hidden) [data-testid=sql-running]"));
              await look(page, lang, where(`editor ${d.label}`), found);
              return;
            }
            await opens(page, lang, where(`editor ${d.label}`), found, () => button(n), conn);
          });
        }
        await ed.getByTestId("sql-clear").click();
        await ed.getByTestId("sql-run").click();
        await ed.getByTestId("sql-grid").first().waitFor();
        await opens(page, lang, where("export results"), found, () => ed.getByTestId("sql-export").click(), conn);
        await ed.getByTestId("sql-history-page").click();
        await look(page, lang, where("history"), found);
        await closeTab(page);
      });

      // Tree menus of every node kind, submenus opened; each entry that opens
      // a screen or dialog is pressed, with no tab open so that each opens
      // its own.
      while ((await page.getByTestId("tab").count()) > 0) {
        const n = await page.getByTestId("tab").count();
        await closeTabs(page, () => page.getByTestId("tab").first().getByTestId("tab-close").click());
      }
      const servers = Object.values(engines).filter((c) => c.db_type !== "sqlite");
      const maria = engines.mariadb;
      const nodes = [
        [`conn::${conn.id}`],
        [C],
        [`${C}::tables`],
        [`${C}::${table}`],
        [`${C}::${table}`, `${C}::lang_more`],
        [`${C}::views`],
        [`${C}::view::lang_view`],
        [`${C}::queries`],
        [`${C}::query::lang-q-${names[i % names.length]}`],
        ...(conn.db_type === "sqlite" ? [] : [[`${C}::functions`], [`${C}::func::lang_fn`]]),
      ];
      // Entries only MariaDB offers are seen in every language, and those
      // SQLite lacks are seen on MariaDB in the languages that walk SQLite.
      const M = maria ? `conn::${maria.id}::${maria.database}` : "";
      const mariaNodes =
        maria && conn !== maria ? [[`${M}::lang_hist`], [`${M}::seq::lang_seq`], ...(conn.db_type === "sqlite" ? [[`${M}::functions`], [`${M}::func::lang_fn`]] : [])] : [];
      if (conn === maria) nodes.push([`${C}::lang_hist`], [`${C}::seq::lang_seq`]);
      if (mariaNodes.length) await expandDb(page, maria.id, maria.database, { opened: false });
      const expandGroup = async (id) => {
        // A click on the routines group opens the routine editor: its rows
        // are reached through the tree's search instead.
        if (id.includes("::func::")) return nodeRow(page, id).waitFor();
        const groups = { view: "::views", seq: "::sequences", query: "::queries" };
        const group = id.replace(/::(view|seq|query)::[^:]+$/, (m, k) => groups[k]);
        if (group !== id && !(await nodeRow(page, id).isVisible().catch(() => false))) await nodeRow(page, group).click();
        await nodeRow(page, id).waitFor();
      };
      for (const ids of [...nodes, ...mariaNodes]) {
        await step(where(`tree ${ids.join(" + ")}`), async () => {
          const owner = mariaNodes.includes(ids) ? maria : conn;
          const select = async () => {
            // The database opens with the search empty: the search hides its groups.
            const search = page.getByTestId("tree-search");
            if ((await search.inputValue()) !== "") await search.fill("");
            await expandDb(page, owner.id, owner.database, { opened: owner === conn });
            const fn = ids[0].match(/::func::([^:]+)$/)?.[1];
            if (fn) await search.fill(fn);
            for (const id of ids) await expandGroup(id);
            if (ids.length > 1) {
              await nodeRow(page, ids[0]).click();
              for (const id of ids.slice(1)) await nodeRow(page, id).click({ modifiers: ["Control"] });
            }
          };
          const open = async () => {
            await select();
            await nodeRow(page, ids[0]).click({ button: "right" });
            await page.getByTestId("tree-menu").waitFor();
          };
          await open();
          await look(page, lang, where(`tree menu ${ids.join(" + ")}`), found);
          const menu = page.getByTestId("tree-menu");
          for (let s = 0; s < (await menu.locator(".tree-submenu").count()); s++) {
            await menu.locator(".tree-submenu").nth(s).hover();
            await look(page, lang, where(`tree submenu ${s + 1} of ${ids.join(" + ")}`), found);
          }
          const actions = await menu.locator("[data-action]").evaluateAll((es) => es.filter((e) => !e.classList.contains("disabled")).map((e) => e.dataset.action));
          await page.keyboard.press("Escape");
          await page.getByTestId("tree-menu").waitFor({ state: "detached" }).catch(() => page.mouse.click(640, 795));
          for (const action of actions.filter((a) => TREE_PRESS.has(a))) {
            await step(where(`tree ${action} on ${ids.join(" + ")}`), async () => {
              await select();
              await opens(page, lang, where(`${action} on ${ids.join(" + ")}`), found, () => menuPick(page, nodeRow(page, ids[0]), action), conn, { editor: action === "editConn" });
            });
          }
        });
      }

      // File > Exit last, in a page of its own: the browser keeps the tab
      // and the page says why, or closes it.
      await step(where("menuExit"), async () => {
        const own = await startScreen(context, address);
        await own.getByTestId("conn-card").filter({ hasText: conn.name }).click();
        await own.getByTestId("workspace").waitFor();
        await own.getByTestId("menu-bar").locator(".menu-item").first().click({ position: { x: 4, y: 4 } });
        // Whichever comes first: the page closes, or it says why it stays.
        const closed = Promise.race([own.waitForEvent("close").then(() => true, () => own.isClosed()), own.getByRole("dialog").waitFor().then(() => false, () => own.isClosed())]);
        await own.locator(".menu-drop .menu-entry").filter({ hasText: T("menuExit") }).dispatchEvent("mousedown");
        if (!(await closed)) {
          await own.getByRole("dialog").waitFor();
          await look(own, lang, where("exit note"), found);
          await own.close();
        }
      });
      failures.push(...page.consoleErrors.filter((e) => e.startsWith("CSP")));
    } finally {
      await context.close();
    }
    for (const v of failures) found.push(`${lang} controls: ${v}`);
  }

  // Runs `fn(lang, i, found)` for the languages `[i, lang]` given (all by
  // default), `lanes` at a time, each in a context of its own; the findings
  // come back in the order of the languages.
  const everyLanguage = async (lanes, kind, what, fn, langs = [...LANGS.entries()]) => {
    const found = LANGS.map(() => []);
    const queue = [...langs];
    const lane = async () => {
      for (let next = queue.shift(); next; next = queue.shift()) {
        const [i, lang] = next;
        clearShots(lang, kind === "controls");
        const began = Date.now();
        try {
          await fn(lang, i, found[i]);
        } catch (e) {
          found[i].push(`${lang}: ${what} stopped: ${String(e.message).split("\n")[0]}`);
        }
        if (env.QUORSQL_E2E_TIMES) console.log(`     ${lang} ${what}: ${Date.now() - began} ms`);
      }
    };
    await Promise.all(Array.from({ length: lanes }, lane));
    const all = found.flat();
    check(all.length === 0, `${all.length} problems:\n${all.join("\n")}`);
  };

  // Where there are more than four cores, each walk is one test whose pages
  // walk four and three languages at a time. On fewer, such a test is the
  // run's longest unit by far (over ten minutes on two cores): there each
  // language's walk is a test of its own, which the workers take side by side.
  const WALKS = [
    ["controls", "control walk", controlWalk, 4, "every menu, toolbar, tab-menu, tree-menu, grid-menu and editor entry in all seven languages opens a screen that shows only its language, no key names and every control inside the window"],
    ["screens", "walk", walk, 3, "every screen in all seven languages at 1280 × 800 shows only its language, no key names, every control inside the window and none over another"],
  ];
  for (const [kind, what, fn, lanes, name] of WALKS) {
    if (os.availableParallelism() > 4) {
      test(name, async () => {
        await prepare();
        await everyLanguage(lanes, kind, what, fn);
      });
      continue;
    }
    for (const [i, lang] of LANGS.entries())
      test(name.replace("all seven languages", lang), async () => {
        await prepare();
        await everyLanguage(1, kind, what, fn, [[i, lang]]);
      });
  }
}
