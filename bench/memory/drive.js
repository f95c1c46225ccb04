// Runs inside the program's own window (WebKitGTK), loaded into the real
// interface by bench/memory/serve.py: saves the benchmark profile through a
// channel of its own, then does what a user does: opens the connection, the
// benchmark table's grid and a SQL editor that runs a 1,000,000-row query.
// Tells the server each step ("/__bench/step/<name>") and the end
// ("/__bench/done" or "/__bench/failed").
(async () => {
  const say = (path) => fetch(`/__bench/${path}`, { method: "POST" }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, find, ms = 120000) => {
    const t0 = performance.now();
    for (;;) {
      const v = find();
      if (v) return v;
      if (performance.now() - t0 > ms) throw new Error(`no ${what} after ${ms} ms`);
      await sleep(100);
    }
  };
  const q = (sel, root = document) => root.querySelector(sel);
  const rowOf = (id) => q(`[data-testid=database-tree] [data-node-id="${CSS.escape(id)}"]`);
  say("step/loaded");
  try {
    const conf = await (await fetch("/__bench/conf")).json();
    if (sessionStorage.getItem("quorsql-bench") !== "saved") {
      const params = new URLSearchParams(location.hash.replace(/^#/, ""));
      const ipc = params.get("ipc") || `ws://${location.host}/ipc`;
      await new Promise((resolve, reject) => {
        const ws = new WebSocket(`${ipc}?token=${encodeURIComponent(params.get("token"))}`);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd: "save_connection", args: { conn: conf.conn } }));
        ws.onmessage = (e) => {
          const m = JSON.parse(e.data);
          if (m.id !== 1) return;
          ws.close();
          if ("err" in m) reject(new Error(m.err));
          else resolve();
        };
        ws.onerror = () => reject(new Error("channel failed"));
        ws.onclose = (e) => reject(new Error(`channel closed (${e.code})`));
        setTimeout(() => reject(new Error("channel did not answer")), 120000);
      });
      sessionStorage.setItem("quorsql-bench", "saved");
      location.reload();
      return;
    }
    const card = await until("connection card", () => [...document.querySelectorAll("[data-testid=conn-card]")].find((c) => c.textContent.includes(conf.conn.name)));
    card.click();
    await until("workspace", () => q("[data-testid=workspace]"));
    const C = `conn::${conf.conn.id}`;
    const D = `${C}::${conf.database}`;
    const T = `${D}::${conf.table}`;
    // The tree may open the active connection by itself: a row is clicked
    // only while it is still closed.
    const expand = async (id, child) => {
      const row = await until(`row ${id}`, () => rowOf(id));
      for (let i = 0; i < 50 && !rowOf(child); i++) {
        const arrow = q(".tree-arrow", row)?.textContent;
        if (arrow !== "▼" && !q(".icon-spin", row)) row.click();
        await sleep(2000);
      }
      return until(`row ${child}`, () => rowOf(child));
    };
    await expand(C, D);
    (await expand(D, T)).click();
    await until("grid rows", () => q('[data-testid=table-data] tr[data-row="0"]'));
    say("step/grid");
    q("[data-testid=tb-new-query]").click();
    const tab = await until("editor tab", () => [...document.querySelectorAll("[data-testid=sql-editor-tab]")].at(-1));
    const select = await until("database choice", () => {
      const s = q("[data-testid=sql-db-select]", tab);
      return s && [...s.options].some((o) => o.value === conf.database) && s;
    });
    select.value = conf.database;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    const content = await until("editor text", () => q(".cm-content", tab));
    content.focus();
    document.execCommand("insertText", false, conf.sql);
    await sleep(300);
    q("[data-testid=sql-run]", tab).click();
    await until("run start", () => q("[data-testid=sql-running]", tab), 10000).catch(() => null);
    await until("run end", () => !q("[data-testid=sql-running]", tab), 300000);
    await until("result rows", () => q("[data-testid=sql-grid-scroll]", tab));
    say("done");
  } catch (e) {
    say(`failed/${encodeURIComponent(String(e && e.message ? e.message : e))}`);
  }
})();
