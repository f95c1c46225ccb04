// Browser tests of the workspace, its tabs, dialogs, settings and detached
// windows, against the real program. Registered by browser_test.mjs.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

export function register({ test, check, equal, browser, address, work, harness }) {
  const base = new URL(address);
  const token = base.hash;
  const shots = process.env.QUORSQL_E2E_SHOTS || path.join(work, "shots");
  const good = { id: "e2e-good", name: "Local file", db_type: "sqlite", host: path.join(work, "e2e.db"), port: 0, username: "", color: "#ff0000" };
  const bad = { id: "e2e-bad", name: "Missing folder", db_type: "sqlite", host: path.join(work, "no", "such", "dir", "x.db"), port: 0, username: "" };
  let saved = false;

  async function saveProfiles() {
    if (saved) return;
    // An empty file is a valid SQLite database.
    writeFileSync(good.host, "");
    // The ipc bundle is injected, which needs the page's policy lifted.
    const own = await browser.newContext({ bypassCSP: true });
    const page = await harness(own);
    await page.evaluate(async (list) => {
      for (const conn of list) await QuorIpc.invoke("save_connection", { conn });
    }, [good, bad]);
    await own.close();
    saved = true;
  }

  // The main window past its splash, on the workspace of one profile.
  async function workspace(context, profile = good) {
    await saveProfiles();
    const page = await context.newPage();
    page.consoleErrors = [];
    page.on("console", (m) => m.type() === "error" && page.consoleErrors.push(m.text()));
    await page.goto(address);
    await page.getByTestId("splash").waitFor({ state: "detached", timeout: 10000 });
    await page.getByTestId("conn-card").filter({ hasText: profile.name }).click();
    await page.getByTestId("workspace").waitFor();
    return page;
  }

  const tabTitles = (page) => page.getByTestId("tab").locator(".tab-title").allTextContents();

  async function dragBy(page, locator, dx, dy, steps = 8) {
    const box = await locator.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps });
    await page.mouse.up();
  }

  // Counts distinct colours of a screenshot, drawn in the page's own canvas.
  async function colourCount(page, png) {
    return page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const seen = new Set();
      for (let i = 0; i < d.length; i += 4 * 13) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
      return seen.size;
    }, png.toString("base64"));
  }

  test("the status bar checks the opened profile: green with latency, or red with the error text", async () => {
    const context = await browser.newContext({ bypassCSP: true });
    const page = await workspace(context, good);
    const item = page.getByTestId("status-conn");
    await page.waitForFunction(() => document.querySelector("[data-testid=status-conn]")?.dataset.state === "ok", null, { timeout: 10000 });
    check((await item.textContent()).includes("Local file"), "profile name shown");
    check(/^Connected \(\d+ms\)$/.test(await item.getAttribute("title")), await item.getAttribute("title"));
    await page.getByTestId("tb-connections").click();
    await page.getByTestId("conn-card").filter({ hasText: bad.name }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=status-conn]")?.dataset.state === "error", null, { timeout: 10000 });
    const tip = await item.getAttribute("title");
    check(tip.startsWith("Error: ") && tip.length > "Error: ".length, `tooltip: ${tip}`);
    await context.close();
  });

  test("a tab opens once per id; time-stamped openers open a new tab each time; Ctrl+W closes the active one", async () => {
    const context = await browser.newContext();
    const page = await workspace(context);
    await page.getByTestId("tb-vqb").click();
    await page.getByTestId("tb-vqb").click();
    await page.getByTestId("tb-search").click();
    await page.waitForTimeout(5);
    await page.getByTestId("tb-search").click();
    equal(await tabTitles(page), ["Visual Query Builder", "Data Search", "Data Search"], "tabs");
    const ids = await page.getByTestId("tab").evaluateAll((els) => els.map((e) => e.dataset.tabId));
    check(ids[0] === `visual-query::${good.id}::`, ids[0]);
    // Closing the active tab in the middle activates the last one.
    await page.getByTestId("tab").nth(0).click();
    await page.keyboard.press("Control+w");
    equal(await tabTitles(page), ["Data Search", "Data Search"], "after Ctrl+W");
    equal(await page.locator(".tab.active").getAttribute("data-tab-id"), ids[2], "active tab");
    // Upper-case W (Shift held) does nothing.
    await page.keyboard.press("Control+Shift+W");
    equal((await tabTitles(page)).length, 2, "after Ctrl+Shift+W");
    await page.keyboard.press("F5");
    check(await page.getByTestId("workspace").isVisible(), "F5 reloaded the page");
    await context.close();
  });

  test("the tab bar keeps the active tab in view, lists the open tabs and activates a tab on right-click; a narrow toolbar moves its controls into More", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await workspace(context);
    for (let i = 0; i < 16; i++) {
      await page.getByTestId("tb-search").click();
      await page.waitForTimeout(5);
    }
    const bar = page.getByTestId("tab-bar").locator(".tab-scroll");
    const inBar = async (tab) => {
      const [b, t] = [await bar.boundingBox(), await tab.boundingBox()];
      return t.x >= b.x - 1 && t.x + t.width <= b.x + b.width + 1;
    };
    const tabs = page.getByTestId("tab");
    equal(await tabs.count(), 16, "tabs opened");
    check(await bar.evaluate((el) => el.scrollWidth > el.clientWidth), "the bar overflows, so scrolling is needed");
    check(await inBar(page.locator(".tab.active")), "the newest tab is scrolled into view");
    check(!(await inBar(tabs.nth(0))), "the first tab is out of view");

    await page.getByTestId("recent-open").click();
    equal(await page.getByTestId("open-tab-row").count(), 16, "the list offers every open tab");
    await page.getByTestId("open-tab-row").nth(0).click();
    const first = await tabs.nth(0).getAttribute("data-tab-id");
    equal(await page.locator(".tab.active").getAttribute("data-tab-id"), first, "chosen from the list");
    await page.waitForFunction(() => {
      const b = document.querySelector("[data-testid=tab-bar] .tab-scroll").getBoundingClientRect();
      const t = document.querySelector(".tab.active").getBoundingClientRect();
      return t.left >= b.left - 1 && t.right <= b.right + 1;
    });

    const second = tabs.nth(1);
    await second.click({ button: "right" });
    equal(await page.locator(".tab.active").getAttribute("data-tab-id"), await second.getAttribute("data-tab-id"), "right-click activates");
    check(await page.getByTestId("tab-menu").isVisible(), "and opens the tab menu");
    await page.keyboard.press("Escape");

    // A query tab in a narrow window: the selectors that do not fit are one click away.
    await page.getByTestId("tab-new-query").click();
    await page.setViewportSize({ width: 640, height: 800 });
    const toolbar = page.getByTestId("sql-toolbar");
    await toolbar.waitFor();
    const right = (await page.viewportSize()).width;
    // Read in one pass: the bar may still be moving controls into More.
    const outside = await toolbar.evaluate(
      (bar, edge) =>
        [...bar.querySelectorAll("button, select")]
          .filter((e) => {
            const b = e.getBoundingClientRect();
            return b.width > 0 && b.right > edge + 1;
          })
          .map((e) => e.outerHTML.slice(0, 80)),
      right,
    );
    check(outside.length === 0, `controls inside the window: ${outside.join(", ")}`);
    // At this width something must have moved into More, and every moved control is reachable there.
    const more = toolbar.getByTestId("toolbar-more");
    check(await more.isVisible(), "the toolbar offers More");
    await more.click();
    const menu = page.getByTestId("toolbar-more-menu");
    check((await menu.locator("button, select").count()) > 0, "More holds the controls that did not fit");
    for (const el of await menu.locator("button, select").all()) {
      const box = await el.boundingBox();
      check(box && box.x >= 0 && box.x + box.width <= right + 1, `menu control inside the window: ${await el.evaluate((e) => e.outerHTML.slice(0, 80))}`);
    }
    // The database selector is in one of the two places, and usable.
    const db = page.getByTestId("sql-db-select");
    check(await db.isVisible(), "the database selector is reachable");
    await context.close();
  });

  test("the open-tabs list drops below the tab bar with every entry visible and on top", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await workspace(context);
    for (let i = 0; i < 3; i++) {
      await page.getByTestId("tb-search").click();
      await page.waitForTimeout(5);
    }
    await page.getByTestId("recent-open").click();
    const rows = page.getByTestId("open-tab-row");
    equal(await rows.count(), 3, "rows listed");
    const bar = await page.getByTestId("tab-bar").boundingBox();
    const seen = await rows.evaluateAll((els) =>
      els.map((el) => {
        const b = el.getBoundingClientRect();
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return { top: b.top, bottom: b.bottom, left: b.left, right: b.right, onTop: !!hit && el.contains(hit) };
      }),
    );
    for (const [i, r] of seen.entries()) {
      check(r.top >= bar.y + bar.height - 1, `row ${i} starts below the bar: ${JSON.stringify(r)}`);
      check(r.left >= 0 && r.right <= 1280 && r.bottom <= 800, `row ${i} inside the window: ${JSON.stringify(r)}`);
      check(r.onTop, `row ${i} is what the pointer meets at its middle, not clipped or covered`);
    }
    await rows.nth(0).click({ timeout: 3000 });
    equal(await page.locator(".tab.active").getAttribute("data-tab-id"), await page.getByTestId("tab").nth(0).getAttribute("data-tab-id"), "chosen from the list");
    await context.close();
  });

  test("the sidebar splitter is clamped to 160 and 500 px and its width is kept across a reload", async () => {
    const context = await browser.newContext();
    let page = await workspace(context);
    const sidebar = page.getByTestId("sidebar");
    await dragBy(page, page.getByTestId("splitter"), -600, 0);
    equal((await sidebar.boundingBox()).width, 160, "left clamp");
    await dragBy(page, page.getByTestId("splitter"), 900, 0);
    equal((await sidebar.boundingBox()).width, 500, "right clamp");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quorsql-settings")).sidebarWidth);
    equal(stored, 500, "stored width");
    await page.close();
    page = await workspace(context);
    equal((await page.getByTestId("sidebar").boundingBox()).width, 500, "width after reload");
    await context.close();
  });

  test("failed saves queue their messages in order; Escape answers each one", async () => {
    const context = await browser.newContext();
    const page = await workspace(context);
    const dbRow = `[data-testid=tree-row][data-node-id="conn::${good.id}::main"]`;
    await page.locator(dbRow).waitFor({ timeout: 10000 });
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new Error("QuotaExceededError: the storage is full");
      };
    });
    // Two failing writes before anything is drawn: the last target (the
    // database picked in the tree; the card already noted its connection)
    // and the settings (a splitter drag).
    await page.evaluate((row) => {
      document.querySelector(row).click();
      const splitter = document.querySelector("[data-testid=splitter]");
      splitter.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: 240, clientY: 300 }));
      window.dispatchEvent(new MouseEvent("mousemove", { clientX: 270, clientY: 300 }));
      window.dispatchEvent(new MouseEvent("mouseup", { clientX: 270, clientY: 300 }));
    }, dbRow);
    const dialog = page.getByTestId("queued-dialog");
    await dialog.waitFor();
    equal(await page.getByTestId("queued-dialog").count(), 1, "dialogs shown at once");
    check((await dialog.textContent()).includes("quorsql-last-target"), await dialog.textContent());
    check((await dialog.textContent()).includes("the storage is full"), "error text shown");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector("[data-testid=queued-dialog]")?.textContent.includes("quorsql-settings"));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });

  test("switching the language redraws the interface at once and survives a reload", async () => {
    const context = await browser.newContext();
    let page = await workspace(context);
    await page.getByTestId("tb-new-query").click();
    await page.getByTestId("tb-settings").click();
    await page.locator("[data-lang=de]").click();
    await page.getByTestId("settings-save").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=menu-bar]").textContent.startsWith("Datei"));
    equal((await page.getByTestId("tb-new-query").textContent()).trim(), "Neue Abfrage", "toolbar");
    check((await page.getByTestId("settings-dialog").textContent()).includes("Einstellungen speichern"), "dialog redrawn");
    // A title that is one text of the table follows the language.
    equal(await tabTitles(page), ["SQL-Abfrage"], "tab title");
    await page.close();
    page = await workspace(context);
    equal((await page.getByTestId("menu-bar").textContent()).slice(0, 5), "Datei", "after reload");
    await context.close();
  });

  test("the menu bar opens on press, follows the pointer, closes on Escape, and disables what does not apply", async () => {
    const context = await browser.newContext();
    const page = await workspace(context);
    const bar = page.getByTestId("menu-bar");
    await bar.getByText("File", { exact: true }).dispatchEvent("mousedown");
    const closeTab = page.getByRole("menuitem", { name: /Close Tab/ });
    equal(await closeTab.getAttribute("aria-disabled"), "true", "Close Tab without a tab");
    await bar.getByText("Table", { exact: true }).hover();
    check(await page.getByRole("menuitem", { name: /Export as CSV\/JSON/ }).isVisible(), "Table menu followed the pointer");
    await page.keyboard.press("Escape");
    equal(await page.getByRole("menu").count(), 0, "menu closed");
    await bar.getByText("File", { exact: true }).dispatchEvent("mousedown");
    await page.getByRole("menuitem", { name: /New SQL Query/ }).dispatchEvent("mousedown");
    equal(await tabTitles(page), ["SQL Query"], "New SQL Query opened a tab");
    await bar.getByText("Help", { exact: true }).dispatchEvent("mousedown");
    await page.getByRole("menuitem", { name: /About QuorSQL/ }).dispatchEvent("mousedown");
    await page.getByTestId("about-version").waitFor();
    equal(await page.getByTestId("about-version").locator("b").allTextContents(), ["1.0.113", "113"], "about");
    await context.close();
  });

  test("a tab dragged out leaves the main window and its handover, without secrets, opens in a detached page", async () => {
    const context = await browser.newContext();
    const page = await workspace(context);
    await page.getByTestId("tb-new-query").click();
    await page.getByTestId("tb-vqb").click();
    // Sideways with a little downward movement never starts a drag.
    await dragBy(page, page.getByTestId("tab").nth(0), 60, 20);
    equal((await tabTitles(page)).length, 2, "after a sideways drag");
    const tab = page.getByTestId("tab").nth(0);
    const box = await tab.boundingBox();
    await page.mouse.move(box.x + 20, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 20, box.y + 160, { steps: 10 });
    await page.getByTestId("drag-ghost").waitFor();
    const opened = context.waitForEvent("page", { timeout: 10000 });
    await page.mouse.up();
    equal(await tabTitles(page), ["Visual Query Builder"], "after the drag out");
    const handovers = await page.evaluate(() =>
      Object.keys(localStorage).filter((k) => k.startsWith("detached-tab-")).map((k) => [k, localStorage.getItem(k)]),
    );
    equal(handovers.length, 1, "handover entries");
    const [key, text] = handovers[0];
    const record = JSON.parse(text);
    equal([record.type, record.title, record.connectionId], ["query", "SQL Query", good.id], "handover record");
    check(!/password|passphrase/i.test(text), `secret in the handover: ${text}`);
    // In browser mode the page opens the detached view in a browser tab of its own.
    const own = await opened;
    await own.getByTestId("detached-view").waitFor({ timeout: 10000 });
    check(own.url().includes(`?detached=${key.slice("detached-tab-".length)}`), own.url());
    equal(await own.getByTestId("detached-title").textContent(), "SQL Query", "detached title in the opened tab");
    await own.close();
    // What the new window would load.
    const detached = await context.newPage();
    await detached.goto(`${base.origin}/?detached=${encodeURIComponent(key.slice("detached-tab-".length))}${token}`);
    await detached.getByTestId("detached-view").waitFor({ timeout: 5000 });
    equal(await detached.getByTestId("splash").count(), 0, "no splash in a detached window");
    equal(await detached.getByTestId("detached-title").textContent(), "SQL Query", "detached title");
    await detached.reload();
    await detached.getByTestId("detached-view").waitFor({ timeout: 5000 });
    await context.close();
  });

  test("a detached page without its handover, or with an unreadable one, says so", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${base.origin}/?detached=00000000-0000-4000-8000-000000000000${token}`);
    await page.getByTestId("detached-error").waitFor();
    equal((await page.getByTestId("detached-error").textContent()).replace("⚠", ""), "Tab data not found. Window may have been opened incorrectly.", "missing");
    equal(await page.getByTestId("splash").count(), 0, "no splash");
    await page.evaluate(() => localStorage.setItem("detached-tab-broken", "{not json"));
    await page.goto(`${base.origin}/?detached=broken${token}`);
    await page.getByTestId("detached-error").waitFor();
    equal((await page.getByTestId("detached-error").textContent()).replace("⚠", ""), "Invalid tab data.", "unreadable");
    // A kind without a detached screen shows its header and an empty body.
    await page.evaluate(() =>
      localStorage.setItem("detached-tab-pl", JSON.stringify({ id: "process-list::x", type: "process-list", title: "Processes", connectionId: "x" })),
    );
    await page.goto(`${base.origin}/?detached=pl${token}`);
    await page.getByTestId("detached-view").waitFor();
    equal(await page.locator(".detached-body").innerHTML(), "", "empty body");
    equal(await page.getByTestId("detached-export").count(), 0, "no export for a process list");
    // A table's data tab carries its export in the header.
    await page.evaluate(() =>
      localStorage.setItem("detached-tab-td", JSON.stringify({ id: "table::x::shop::orders", type: "table-data", title: "orders", connectionId: "x", database: "shop", table: "orders" })),
    );
    await page.goto(`${base.origin}/?detached=td${token}`);
    await page.getByTestId("detached-view").waitFor();
    await page.getByTestId("detached-export").click();
    await page.getByTestId("export-dialog").waitFor({ timeout: 5000 });
    await context.close();
  });

  test("shell dialogs: settings cancel keeps the app as it was, the ticket and export forms check first and show the back-end's text", async () => {
    const context = await browser.newContext();
    const page = await workspace(context);
    // Changed, then cancelled: nothing applies.
    await page.getByTestId("tb-settings").click();
    await page.locator("[data-theme-choice=light]").click();
    await page.locator("[data-lang=fr]").click();
    await page.getByTestId("settings-dialog").getByText(/^Cancel$/).click();
    equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), null, "theme after cancel");
    equal(await page.evaluate(() => localStorage.getItem("quorsql-settings")), null, "stored after cancel");
    // Save keeps the dialog open with its confirmation.
    await page.getByTestId("tb-settings").click();
    await page.locator("[data-lang=it]").click();
    await page.getByTestId("settings-save").click();
    // The Italian texts load after the switch: the confirmation is waited for, not looked at once.
    const saved = page.getByTestId("settings-dialog").getByText("✓ Impostazioni salvate");
    check(await saved.waitFor({ timeout: 10000 }).then(() => true, () => false), "saved confirmation");
    await page.getByTestId("settings-dialog").getByText("↩ Ripristina impostazioni").click();
    equal(await page.evaluate(() => localStorage.getItem("quorsql-settings")), null, "reset removes the stored settings");
    await page.getByTestId("settings-dialog").getByText(/^Cancel$/).click();

    const bar = page.getByTestId("menu-bar");
    await bar.getByText("Help", { exact: true }).dispatchEvent("mousedown");
    await page.getByRole("menuitem", { name: /Report Bug/ }).dispatchEvent("mousedown");
    await page.getByTestId("ticket-submit").click();
    equal(await page.getByTestId("ticket-error").textContent(), "Title and description are required", "required");
    await page.getByTestId("ticket-title").fill("Crash");
    await page.getByTestId("ticket-description").fill("It broke");
    await page.getByTestId("ticket-submit").click();
    equal(await page.getByTestId("ticket-error").textContent(), "Invalid email format", "email");
    await page.getByTestId("ticket-email").fill("ana.k@example.org");
    await page.getByTestId("ticket-submit").click();
    await page.waitForFunction(() => !/required|email format/.test(document.querySelector("[data-testid=ticket-error]")?.textContent ?? "required"));
    const sent = await page.getByTestId("ticket-error").textContent();
    check(sent.length > 0 && (await page.getByTestId("ticket-title").inputValue()) === "Crash", `after a refused send: ${sent}`);
    await page.getByTestId("ticket-dialog").getByText(/^Cancel$/).click();

    await bar.getByText("File", { exact: true }).dispatchEvent("mousedown");
    await page.getByRole("menuitem", { name: /Export connections/ }).dispatchEvent("mousedown");
    const dlg = page.getByTestId("conn-transfer-dialog");
    check((await dlg.textContent()).includes("Connections (2 / 2)"), await dlg.textContent());
    await page.getByTestId("conn-pass").fill("first secret");
    await page.getByTestId("conn-pass-confirm").fill("other secret");
    await page.getByTestId("conn-transfer-submit").click();
    equal(await page.getByTestId("conn-transfer-result").textContent(), "The passphrases do not match", "mismatch");
    await page.getByTestId("conn-pass-confirm").fill("first secret");
    await page.getByTestId("conn-pass-confirm").press("Enter");
    // The scripted file dialogs are used up, so the save dialog comes back cancelled.
    await page.waitForFunction(() => !(document.querySelector("[data-testid=conn-transfer-result]")?.textContent ?? "do not match").includes("do not match"), null, { timeout: 10000 });
    const outcome = await page.getByTestId("conn-transfer-result").textContent();
    check(outcome === "Otkazano" || outcome.startsWith("✓"), `export outcome: ${outcome}`);
    await context.close();
  });

  test("deleting local data needs two presses, then starts afresh", async () => {
    const context = await browser.newContext();
    const page = await workspace(context);
    await page.getByTestId("tb-settings").click();
    await page.evaluate(() => localStorage.setItem("quorsql-last-target", JSON.stringify({ connectionId: "x", database: "" })));
    const purge = page.getByTestId("purge");
    await purge.click();
    equal(await purge.textContent(), "⚠ Click again to confirm — this cannot be undone", "armed");
    await Promise.all([page.waitForEvent("load"), purge.click()]);
    await page.getByTestId("connection-manager").waitFor({ timeout: 10000 });
    equal(await page.evaluate(() => localStorage.length), 0, "web storage after the purge");
    equal(await page.getByTestId("conn-card").count(), 0, "profiles after the purge");
    saved = false;
    await context.close();
  });

  test("the workspace in dark and light theme: screenshots that are not blank, colours from the theme", async () => {
    mkdirSync(shots, { recursive: true });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await workspace(context);
    await page.getByTestId("tb-new-query").click();
    await page.getByTestId("tb-vqb").click();
    const colours = {};
    for (const theme of ["dark", "light"]) {
      await page.getByTestId("tb-settings").click();
      await page.locator(`[data-theme-choice=${theme}]`).click();
      await page.getByTestId("settings-save").click();
      await page.getByTestId("settings-dialog").getByText(/^Cancel$/).click();
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim());
      colours[theme] = [bg, accent];
      const png = await page.screenshot();
      writeFileSync(path.join(shots, `workspace-${theme}.png`), png);
      const n = await colourCount(page, png);
      check(n > 12, `${theme} screenshot has ${n} colours`);
    }
    equal(colours, { dark: ["rgb(13, 17, 23)", "#5b8def"], light: ["rgb(246, 248, 250)", "#0969da"] }, "theme colours");
    // Every style came from the stylesheet or the CSSOM: the policy refused nothing.
    equal(page.consoleErrors.filter((e) => /Content Security Policy/i.test(e)), [], "policy refusals");
    console.error(`[e2e] screenshots in ${shots}`);
    await context.close();
  });
}
