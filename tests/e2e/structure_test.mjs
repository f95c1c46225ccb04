// Browser tests of the structure, trigger, view and routine editors and of
// user and privilege management, against the real program and the servers
// of scripts/testenv. Every change made through a screen is checked on the
// server itself. Registered by browser_test.mjs.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { openWorkspace, serverProfiles } from "./pages.mjs";
import { setText } from "./editor_test.mjs";

const shot = (page, name) =>
  page.screenshot({ path: path.join(process.env.QUORSQL_E2E_SHOTS || process.env.QUORSQL_E2E_WORK, `${name}.png`) }).catch(() => undefined);

export function register({ test, check, equal, browser, address, work, harness }) {
  const servers = serverProfiles();
  if (!servers.mariadb || !servers.postgres) {
    if (process.env.CI === "true")
      test("structure editor tests find the test servers (QUORSQL_TEST_* from scripts/testenv)", async () => {
        throw new Error("QUORSQL_TEST_MYSQL_HOST or QUORSQL_TEST_PG_HOST is not set");
      });
    else console.log("skip structure editor tests: source the env file of scripts/testenv to run them");
    return;
  }
  const maria = { ...servers.mariadb, id: "e2e-st-mariadb", name: "Struct MariaDB" };
  const pg = { ...servers.postgres, id: "e2e-st-pg", name: "Struct PostgreSQL" };
  // An empty file is an empty SQLite database; the program opens, not creates, it.
  writeFileSync(path.join(work, "struct.sqlite"), "", { flag: "a" });
  const lite = { id: "e2e-st-sqlite", name: "Struct SQLite", db_type: "sqlite", host: path.join(work, "struct.sqlite"), port: 0, username: "", password: "", database: "main" };

  // Runs statements on the server through the program's own command channel.
  async function server(conn, statements) {
    const own = await browser.newContext({ bypassCSP: true });
    try {
      const h = await harness(own);
      await h.evaluate((c) => QuorIpc.invoke("save_connection", { conn: c }), conn);
      const out = [];
      for (const sql of statements)
        out.push(await h.evaluate(([c, sql]) => QuorIpc.invoke("execute_query", { conn: c, database: c.database, sql }), [conn, sql]));
      return out;
    } finally {
      await own.close();
    }
  }
  const cellOf = async (conn, sql, col = 1) => (await server(conn, [sql]))[0].rows[0]?.[col] ?? null;
  const showCreate = (table) => cellOf(maria, `SHOW CREATE TABLE \`${table}\``);

  // The tree's menu entry `item` on the row `label`, opening what leads to it.
  async function treeMenu(page, conn, label, item, { group } = {}) {
    const tree = page.getByTestId("database-tree");
    const row = (text) => tree.getByTestId("tree-row").filter({ has: page.locator(".tree-label").getByText(text, { exact: true }) });
    await row(conn.name).first().waitFor({ timeout: 10000 });
    if (label !== conn.name) {
      const dbShown = await row(conn.database).first().waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!dbShown) await row(conn.name).first().click();
      await row(conn.database).first().waitFor({ timeout: 10000 });
    }
    if (group) {
      const groupRow = tree.getByTestId("tree-row").filter({ hasText: group }).first();
      const listed = await groupRow.waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!listed) await row(conn.database).first().click();
      await groupRow.waitFor({ timeout: 10000 });
      if (label !== group) {
        const shown = await row(label).first().waitFor({ timeout: 2000 }).then(() => true, () => false);
        if (!shown) await groupRow.click();
      }
    } else if (label !== conn.name && label !== conn.database) {
      const shown = await row(label).first().waitFor({ timeout: 3000 }).then(() => true, () => false);
      if (!shown) await row(conn.database).first().click();
    }
    const target = group === label ? tree.getByTestId("tree-row").filter({ hasText: group }).first() : row(label).first();
    await target.waitFor({ timeout: 10000 });
    await target.click({ button: "right" });
    await page.getByTestId("tree-menu").getByText(item, { exact: false }).first().click();
  }

  async function confirmWith(page, expectTexts) {
    const dialog = page.getByTestId("queued-dialog");
    await dialog.waitFor();
    const text = await dialog.textContent();
    for (const e of expectTexts) check(text.includes(e), `dialog shows ${e}: ${text}`);
    await dialog.getByTestId("dialog-ok").click();
    await dialog.waitFor({ state: "detached" });
  }

  async function withPage(conn, fn) {
    const context = await browser.newContext({ viewport: { width: 1500, height: 950 } });
    try {
      const page = await openWorkspace(context, address, conn.name);
      await fn(page);
    } finally {
      await context.close();
    }
  }

  const structureOf = async (page, conn, table) => {
    await treeMenu(page, conn, table, "Open Structure");
    const tab = page.getByTestId("table-structure");
    await tab.waitFor({ timeout: 15000 });
    await tab.getByTestId("ts-row").first().waitFor();
    return tab;
  };
  const rowNamed = (tab, name) => tab.locator(`[data-testid=ts-row][data-name="${name}"]`);
  const saveColumns = async (page, tab, expectSql) => {
    await tab.getByTestId("ts-save").click();
    await confirmWith(page, expectSql);
    // Saved (the button goes with the edits) or refused (the errors show).
    await page
      .waitForFunction((el) => !el.querySelector("[data-testid=ts-save]") || !!el.querySelector("[data-testid=ts-errors]"), await tab.elementHandle(), { timeout: 15000 })
      .catch(() => undefined);
  };

  test("structure editor (MariaDB): a column added, changed in type, default, comment and position, dropped; a failed save keeps its edits", async () => {
    await server(maria, [
      "DROP TABLE IF EXISTS st_items",
      "CREATE TABLE st_items (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20), note VARCHAR(10), parent_id INT)",
    ]);
    await withPage(maria, async (page) => {
      const tab = await structureOf(page, maria, "st_items");
      // Added at the end.
      await tab.getByTestId("ts-add-column").click();
      const fresh = rowNamed(tab, "");
      await fresh.getByTestId("ts-name").fill("qty");
      await rowNamed(tab, "qty").getByTestId("ts-type").selectOption("INT");
      await rowNamed(tab, "qty").getByTestId("ts-length").fill("");
      await rowNamed(tab, "qty").getByTestId("ts-default_value").fill("0");
      await saveColumns(page, tab, ["ALTER TABLE `quorsql_test`.`st_items` ADD COLUMN `qty` INT DEFAULT 0 AFTER `parent_id`;"]);
      await tab.getByTestId("ts-success").waitFor({ timeout: 15000 });
      check(/`qty` int\(11\) DEFAULT 0/.test(await showCreate("st_items")), "qty added");

      // Type, default, comment and position of `name`.
      await rowNamed(tab, "name").click();
      const name = rowNamed(tab, "name");
      await name.getByTestId("ts-length").fill("40");
      await name.getByTestId("ts-default_value").fill("'x'");
      await name.getByTestId("ts-comment").fill("the name");
      await name.getByTestId("ts-down").click();
      await saveColumns(page, tab, ["CHANGE COLUMN `name` `name` VARCHAR(40) DEFAULT 'x' COMMENT 'the name' AFTER `note`"]);
      await tab.getByTestId("ts-success").waitFor({ timeout: 15000 });
      const ddl = await showCreate("st_items");
      check(/`name` varchar\(40\) DEFAULT 'x' COMMENT 'the name'/.test(ddl), `name changed: ${ddl}`);
      check(ddl.indexOf("`note`") < ddl.indexOf("`name`"), `name moved below note: ${ddl}`);

      // Dropped.
      await rowNamed(tab, "note").click();
      await rowNamed(tab, "note").getByTestId("ts-drop").click();
      check((await tab.getByTestId("ts-pending-drop").textContent()).includes("note"), "drop listed");
      await saveColumns(page, tab, ["DROP COLUMN `note`"]);
      await tab.getByTestId("ts-success").waitFor({ timeout: 15000 });
      check(!(await showCreate("st_items")).includes("`note`"), "note dropped");

      // A refused change: the server's words are shown and the new row stays.
      await tab.getByTestId("ts-add-column").click();
      await rowNamed(tab, "").getByTestId("ts-name").fill("bad");
      await rowNamed(tab, "bad").getByTestId("ts-type").selectOption("INT");
      await rowNamed(tab, "bad").getByTestId("ts-default_value").fill("'abc'");
      await saveColumns(page, tab, ["ADD COLUMN `bad`"]);
      await tab.getByTestId("ts-errors").waitFor({ timeout: 15000 });
      check(/ADD bad: .*Invalid default value/i.test(await tab.getByTestId("ts-errors").textContent()), "server error shown");
      await rowNamed(tab, "bad").waitFor();
      equal(await rowNamed(tab, "bad").getByTestId("ts-default_value").inputValue(), "'abc'", "edit kept");
      check(!(await showCreate("st_items")).includes("`bad`"), "nothing added");
      await shot(page, "structure-columns");
      equal(page.consoleErrors, [], "console errors");
    });
  });

  test("structure editor (MariaDB): an index and a foreign key added", async () => {
    await server(maria, [
      "DROP TABLE IF EXISTS st_fk_child",
      "DROP TABLE IF EXISTS st_fk_parent",
      "CREATE TABLE st_fk_parent (id INT PRIMARY KEY)",
      "CREATE TABLE st_fk_child (id INT PRIMARY KEY, name VARCHAR(20), parent_id INT)",
    ]);
    await withPage(maria, async (page) => {
      const tab = await structureOf(page, maria, "st_fk_child");
      await tab.getByTestId("ts-tab-indexes").click();
      await tab.getByTestId("ts-add-index").click();
      await tab.getByTestId("ts-index-name").fill("idx_st_name");
      await tab.getByTestId("ts-index-columns").fill(" name , ");
      equal(await tab.getByTestId("ts-sql-preview").textContent(), "CREATE INDEX `idx_st_name` ON `quorsql_test`.`st_fk_child` (`name`)", "index SQL shown first");
      await tab.getByTestId("ts-index-create").click();
      await tab.getByTestId("ts-index-row").filter({ hasText: "idx_st_name" }).waitFor({ timeout: 15000 });
      check((await showCreate("st_fk_child")).includes("KEY `idx_st_name` (`name`)"), "index on the server");

      await tab.getByTestId("ts-tab-foreign-keys").click();
      await tab.getByTestId("ts-add-fk").click();
      await tab.getByTestId("ts-fk-column").selectOption("parent_id");
      await tab.getByTestId("ts-fk-table").selectOption("st_fk_parent");
      await tab.locator("[data-testid=ts-fk-refcolumn] option[value=id]").waitFor({ state: "attached" });
      await tab.getByTestId("ts-fk-refcolumn").selectOption("id");
      await tab.getByTestId("ts-fk-ondelete").selectOption("CASCADE");
      const sql = await tab.getByTestId("ts-sql-preview").textContent();
      equal(sql, "ALTER TABLE `st_fk_child` ADD CONSTRAINT `fk_st_fk_child_parent_id` FOREIGN KEY (`parent_id`) REFERENCES `st_fk_parent` (`id`) ON DELETE CASCADE", "FK SQL");
      await tab.getByTestId("ts-fk-create").click();
      await tab.getByTestId("ts-fk-row").first().waitFor({ timeout: 15000 });
      check(
        (await showCreate("st_fk_child")).includes("CONSTRAINT `fk_st_fk_child_parent_id` FOREIGN KEY (`parent_id`) REFERENCES `st_fk_parent` (`id`) ON DELETE CASCADE"),
        "FK on the server",
      );
      equal(page.consoleErrors, [], "console errors");
    });
  });

  test("structure editor (MariaDB): table options and partitions set", async () => {
    await server(maria, ["DROP TABLE IF EXISTS st_part", "CREATE TABLE st_part (id INT PRIMARY KEY, v INT) ENGINE=InnoDB"]);
    await withPage(maria, async (page) => {
      const tab = await structureOf(page, maria, "st_part");
      await tab.getByTestId("ts-tab-options").click();
      await page.waitForFunction(() => document.querySelector("[data-testid=ts-opt-engine]")?.value === "InnoDB");
      await tab.getByTestId("ts-opt-row_format").selectOption("DYNAMIC");
      await tab.getByTestId("ts-opt-comment").fill("it's here");
      check((await tab.getByTestId("ts-sql-preview").textContent()).includes("ROW_FORMAT = DYNAMIC, COMMENT = 'it''s here'"), "options SQL shown first");
      await tab.getByTestId("ts-options-apply").click();
      await tab.getByTestId("ts-options-band").filter({ hasText: "Table options applied." }).waitFor({ timeout: 15000 });
      const ddl = await showCreate("st_part");
      check(ddl.includes("ROW_FORMAT=DYNAMIC") && ddl.includes("COMMENT='it''s here'"), `options on the server: ${ddl}`);

      await tab.getByTestId("ts-partition").click();
      const dialog = tab.getByTestId("ts-partition-dialog");
      check((await dialog.textContent()).includes("ALTER TABLE `st_part` ..."), "partition statement named");
      await dialog.getByTestId("ts-partition-text").fill("PARTITION BY HASH (id) PARTITIONS 3");
      await dialog.getByTestId("ts-partition-apply").click();
      await tab.getByTestId("ts-options-band").filter({ hasText: "Partitions applied." }).waitFor({ timeout: 15000 });
      const parted = await showCreate("st_part");
      check(/PARTITION BY HASH \(`id`\)\s*PARTITIONS 3/.test(parted), `partitions on the server: ${parted}`);
      // The dialog opens again on the clause the table now has.
      await page.waitForTimeout(500);
      await tab.getByTestId("ts-partition").click();
      check((await tab.getByTestId("ts-partition-text").inputValue()).startsWith("PARTITION BY HASH"), "clause read back");
      equal(page.consoleErrors, [], "console errors");
    });
  });

  test("structure editor (PostgreSQL): the primary key replaced and a column changed", async () => {
    await server(pg, ["DROP TABLE IF EXISTS st_pg", "CREATE TABLE st_pg (a INT NOT NULL PRIMARY KEY, b INT NOT NULL, c VARCHAR(10))"]);
    await withPage(pg, async (page) => {
      const tab = await structureOf(page, pg, "st_pg");
      await rowNamed(tab, "b").click();
      await rowNamed(tab, "b").getByTestId("ts-pk").check();
      await rowNamed(tab, "c").click();
      await rowNamed(tab, "c").getByTestId("ts-length").fill("30");
      await saveColumns(page, tab, ['ALTER TABLE "st_pg" ALTER COLUMN "c" TYPE VARCHAR(30);', 'ALTER TABLE "st_pg" DROP CONSTRAINT IF EXISTS "st_pg_pkey";\nALTER TABLE "st_pg" ADD PRIMARY KEY ("b");']);
      await tab.getByTestId("ts-success").waitFor({ timeout: 15000 });
      const key = await cellOf(
        pg,
        "SELECT 1, string_agg(a.attname, ',') FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE i.indrelid = 'st_pg'::regclass AND i.indisprimary",
      );
      equal(key, "b", "new key");
      equal(await cellOf(pg, "SELECT 1, character_maximum_length::text FROM information_schema.columns WHERE table_name = 'st_pg' AND column_name = 'c'"), "30", "c widened");
      equal(page.consoleErrors, [], "console errors");
    });
  });

  test("structure editor (SQLite): a column added", async () => {
    await server(lite, ["DROP TABLE IF EXISTS st_lite", "CREATE TABLE st_lite (id INTEGER PRIMARY KEY, name TEXT)"]);
    await withPage(lite, async (page) => {
      const tab = await structureOf(page, lite, "st_lite");
      check((await tab.textContent()).includes("SQLite: only adding columns is supported"), "SQLite note");
      await tab.getByTestId("ts-add-column").click();
      await rowNamed(tab, "").getByTestId("ts-name").fill("age");
      await rowNamed(tab, "age").getByTestId("ts-type").selectOption("INTEGER");
      await rowNamed(tab, "age").getByTestId("ts-length").fill("");
      await saveColumns(page, tab, ['ALTER TABLE "st_lite" ADD COLUMN "age" INTEGER;']);
      await tab.getByTestId("ts-success").waitFor({ timeout: 15000 });
      const sql = await cellOf(lite, "SELECT 1, sql FROM sqlite_master WHERE name = 'st_lite'");
      check(/"age" INTEGER/i.test(sql), `column on the file: ${sql}`);
      equal(page.consoleErrors, [], "console errors");
    });
  });

  test("trigger editor (MariaDB): a trigger written and saved; a failing second save restores the first and keeps the edit", async () => {
    await server(maria, ["DROP TABLE IF EXISTS st_trg", "CREATE TABLE st_trg (id INT PRIMARY KEY, v INT)"]);
    const first = "CREATE TRIGGER `st_trg_bi` BEFORE INSERT ON `st_trg` FOR EACH ROW SET NEW.v = NEW.v + 1";
    const broken = "CREATE TRIGGER `st_trg_bi` BEFORE INSERT ON `st_trg` FOR EACH ROW SET NEW.nosuch = 1";
    const action = () => cellOf(maria, "SELECT 1, ACTION_STATEMENT FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() AND TRIGGER_NAME = 'st_trg_bi'");
    await withPage(maria, async (page) => {
      await treeMenu(page, maria, "st_trg", "Triggers");
      const tab = page.getByTestId("trigger-editor");
      await tab.waitFor();
      await tab.getByTestId("trg-new").click();
      check((await tab.locator(".cm-content").textContent()).includes("BEFORE INSERT ON `st_trg`"), "template names the table");
      await setText(tab, first);
      await tab.getByTestId("trg-save").click();
      await tab.getByTestId("trg-success").filter({ hasText: "✓ st_trg_bi" }).waitFor({ timeout: 15000 });
      equal(await action(), "SET NEW.v = NEW.v + 1", "trigger on the server");
      equal(await tab.getByTestId("trg-item").count(), 1, "listed");
      // The chosen trigger's name heads the editor behind the trigger mark.
      const title = tab.locator(".trg-title");
      equal([(await title.textContent()).trim(), await title.locator("svg.icon").count()], ["st_trg_bi", 1], "editor title");

      await setText(tab, broken);
      await tab.getByTestId("trg-unsaved").waitFor();
      await tab.getByTestId("trg-save").click();
      await tab.getByTestId("trg-error").waitFor({ timeout: 15000 });
      const error = await tab.getByTestId("trg-error").textContent();
      check(error.startsWith("The change failed; the original trigger was restored.") && /nosuch/i.test(error), `error: ${error}`);
      equal(await action(), "SET NEW.v = NEW.v + 1", "first trigger still there");
      check((await tab.locator(".cm-content").textContent()).includes("NEW.nosuch = 1"), "edited text kept");
      await tab.getByTestId("trg-unsaved").waitFor();
      await shot(page, "trigger-editor");
      equal(page.consoleErrors, [], "console errors");
    });
  });

  async function editView(conn, view, body, { expectFirst, rename } = {}) {
    await withPage(conn, async (page) => {
      await treeMenu(page, conn, view, "Open Design", { group: "Views (" });
      const tab = page.getByTestId("view-editor");
      await tab.waitFor();
      // The loaded body arrives after the tab opens.
      await page.waitForFunction(() => {
        const text = document.querySelector("[data-testid=view-editor] .sql-code-editor")?.shadowRoot?.textContent ?? "";
        return /select/i.test(text) && !text.includes("table_name");
      });
      equal(await tab.getByTestId("ve-name").inputValue(), view, "name loaded");
      // A definition that arrives late replaces what was typed (the editor's
      // load rule): type again until the preview holds the new body.
      let preview = "";
      for (let i = 0; i < 3 && !preview.includes(`AS\n${body}`); i++) {
        if (i > 0) await tab.getByTestId("ve-tab-definition").click();
        await setText(tab, body);
        await tab.getByTestId("ve-tab-sql-preview").click();
        preview = await tab.getByTestId("ve-preview").textContent();
      }
      check(preview.includes(`AS\n${body}`), `statement shown before saving: ${preview}`);
      await tab.getByTestId("ve-tab-definition").click();
      await tab.getByTestId("ve-save").click();
      if (expectFirst) {
        await tab.getByTestId("ve-status").filter({ hasText: "✗" }).waitFor({ timeout: 15000 });
        check((await tab.getByTestId("ve-status").textContent()).includes(expectFirst), "server error shown");
        check((await tab.locator(".cm-content").textContent()).includes(body), "body kept");
        await tab.getByTestId("ve-name").fill(rename);
        await tab.getByTestId("ve-save").click();
      }
      await tab.getByTestId("ve-status").waitFor({ timeout: 15000 });
      await page.waitForFunction(() => !/⟳/.test(document.querySelector("[data-testid=ve-save]")?.textContent ?? ""));
      const status = await tab.getByTestId("ve-status").textContent();
      check(status.includes(`View "${rename ?? view}" saved`), `saved: ${status}`);
      // The tab is named after the view it saved.
      await page.locator("[data-testid=tab].active .tab-title", { hasText: `${rename ?? view} (Design)` }).waitFor({ timeout: 5000 });
      equal(page.consoleErrors, [], "console errors");
    });
  }

  test("view editor: a view edited on MariaDB, PostgreSQL and SQLite", async () => {
    await server(maria, ["CREATE OR REPLACE VIEW st_v AS SELECT 1 AS x"]);
    await editView(maria, "st_v", "SELECT 2 AS y");
    check((await cellOf(maria, "SHOW CREATE VIEW st_v")).includes("select 2 AS `y`"), "MariaDB view changed");

    await server(pg, ["DROP VIEW IF EXISTS st_pv", "CREATE VIEW st_pv AS SELECT 1 AS x"]);
    // PostgreSQL keeps a replaced view's columns: the edit adds one.
    await editView(pg, "st_pv", "SELECT 1 AS x, 2 AS y");
    check(/SELECT 1 AS x,\s+2 AS y;/.test(await cellOf(pg, "SELECT 1, pg_get_viewdef('st_pv')::text")), "PostgreSQL view changed");

    // SQLite cannot replace a view: the refusal is shown, and the edit saved under a new name.
    await server(lite, ["DROP VIEW IF EXISTS st_sv", "DROP VIEW IF EXISTS st_sv2", "CREATE VIEW st_sv AS SELECT 1 AS x"]);
    await editView(lite, "st_sv", "SELECT 2 AS y", { expectFirst: "already exists", rename: "st_sv2" });
    check((await cellOf(lite, "SELECT 1, sql FROM sqlite_master WHERE name = 'st_sv2'")).includes("SELECT 2 AS y"), "SQLite view saved");
  });

  test("users and privileges (MariaDB): a user created, granted on a database and a table, then dropped", async () => {
    await server(maria, [
      "DROP USER IF EXISTS 'st_user'@'%'",
      "CREATE TABLE IF NOT EXISTS st_grants (id INT PRIMARY KEY)",
    ]);
    await withPage(maria, async (page) => {
      await treeMenu(page, maria, maria.name, "User Management");
      const users = page.getByTestId("user-management");
      await users.waitFor();
      await users.getByTestId("um-new").click();
      await users.getByTestId("um-name").fill("st_user");
      await users.getByTestId("um-password").fill("St-pw-1");
      equal(await users.getByTestId("um-sql").textContent(), "CREATE USER 'st_user'@'%' IDENTIFIED BY '••••'", "statement shown, password hidden");
      await users.getByTestId("um-create").click();
      await users.locator("[data-testid=um-row][data-user=st_user]").waitFor({ timeout: 15000 });
      equal(await cellOf(maria, "SELECT 1, COUNT(*) FROM mysql.user WHERE User = 'st_user' AND Host = '%'"), "1", "user on the server");

      // The user's own row opens the manager on that user, in every scope.
      await users.locator("[data-testid=um-row][data-user=st_user]").getByTestId("um-privileges").click();
      const pm = page.getByTestId("privilege-manager");
      await pm.waitFor();
      await pm.locator("[data-testid=pm-row][data-user=st_user].selected").waitFor({ timeout: 15000 });
      const node = (text) => pm.getByTestId("pm-node").filter({ hasText: new RegExp(`^.?${text}$`) }).first();
      await node(maria.database).click();
      await page.waitForFunction(() => document.querySelector("[data-testid=pm-pick]")?.selectedOptions[0]?.textContent === "'st_user'@'%'", null, { timeout: 15000 });
      const grant = async (priv) => {
        await pm.getByTestId("pm-pick").locator("option", { hasText: "'st_user'@'%'" }).waitFor({ state: "attached", timeout: 15000 });
        await pm.getByTestId("pm-pick").selectOption({ label: "'st_user'@'%'" });
        await pm.getByTestId("pm-add").click();
        const row = pm.locator("[data-testid=pm-row][data-user=st_user]");
        await row.waitFor();
        await row.getByTestId(`pm-cell-${priv}`).check();
      };
      await node(maria.database).click();
      await grant("SELECT");
      await node(maria.database).dblclick();
      await node("st_grants").waitFor({ timeout: 15000 });
      await node("st_grants").click();
      await grant("INSERT");
      await pm.getByTestId("pm-tab-sql").click();
      await pm.getByTestId("pm-preview").filter({ hasText: "GRANT" }).waitFor({ timeout: 15000 });
      const preview = await pm.getByTestId("pm-preview").textContent();
      check(preview.includes("GRANT SELECT ON `quorsql\\_test`.* TO 'st_user'@'%';"), `database grant previewed: ${preview}`);
      check(preview.includes("GRANT INSERT ON `quorsql_test`.`st_grants` TO 'st_user'@'%';"), `table grant previewed: ${preview}`);
      await pm.getByTestId("pm-save").click();
      await pm.getByTestId("pm-success").waitFor({ timeout: 15000 });
      const grants = (await server(maria, ["SHOW GRANTS FOR 'st_user'@'%'"]))[0].rows.map((r) => r[0]).join("\n");
      check(/GRANT SELECT ON `quorsql\\_test`\.\* TO `st_user`@`%`/.test(grants), `database grant on the server: ${grants}`);
      check(/GRANT INSERT ON `quorsql_test`\.`st_grants` TO `st_user`@`%`/.test(grants), `table grant on the server: ${grants}`);

      await page.getByTestId("tab").filter({ hasText: "User Management" }).first().click();
      await users.locator("[data-testid=um-row][data-user=st_user]").getByTestId("um-drop").click();
      await confirmWith(page, ["DROP USER 'st_user'@'%'"]);
      await users.locator("[data-testid=um-row][data-user=st_user]").waitFor({ state: "detached", timeout: 15000 });
      equal(await cellOf(maria, "SELECT 1, COUNT(*) FROM mysql.user WHERE User = 'st_user'"), "0", "user dropped on the server");
      await shot(page, "users");
      equal(page.consoleErrors, [], "console errors");
    });
  });

  test("routine editor (MariaDB): a routine edited and saved", async () => {
    await server(maria, ["DROP PROCEDURE IF EXISTS st_proc", "CREATE PROCEDURE st_proc(IN a INT) BEGIN SELECT a; END"]);
    await withPage(maria, async (page) => {
      await treeMenu(page, maria, "Functions (", "Open routines editor", { group: "Functions (" });
      const tab = page.getByTestId("procedure-editor");
      await tab.waitFor();
      await tab.getByTestId("pe-item").filter({ hasText: "st_proc" }).click();
      await page.waitForFunction(() => (document.querySelector("[data-testid=procedure-editor] .sql-code-editor")?.shadowRoot?.textContent ?? "").includes("st_proc"));
      const loaded = await tab.locator(".cm-content").textContent();
      check(loaded.includes("PROCEDURE `st_proc`"), `definition loaded: ${loaded}`);
      await setText(tab, "CREATE OR REPLACE PROCEDURE `st_proc`(IN a INT)\nBEGIN\n  SELECT a * 10 AS tenfold;\nEND");
      await tab.getByTestId("pe-run").click();
      await tab.getByTestId("pe-status").filter({ hasText: "Uspješno izvršeno za" }).waitFor({ timeout: 15000 });
      check((await cellOf(maria, "SHOW CREATE PROCEDURE st_proc", 2)).includes("SELECT a * 10 AS tenfold"), "routine changed on the server");
      // A refused text stays in the editor with the server's words beside it.
      await setText(tab, "CREATE PROCEDURE `st_proc`() BEGIN SELECT 1; END");
      await tab.getByTestId("pe-run").click();
      await tab.getByTestId("pe-status").filter({ hasText: "already exists" }).waitFor({ timeout: 15000 });
      check((await tab.locator(".cm-content").textContent()).includes("SELECT 1;"), "text kept");
      equal(page.consoleErrors, [], "console errors");
    });
  });
}
