// Loaded into the program's own window by window_driver.py (it is added to
// the page only by the driver's loopback server, never by the program).
// Takes jobs from the driver: each is the body of an async function that
// gets the helpers `h` and whose return value goes back as JSON.
(() => {
  const role = new URLSearchParams(location.search).has("detached") ? "detached" : "main";
  const id = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  // Elements found by a job travel as `true`: React's own fields on them
  // cannot be written as JSON.
  const json = (v) => JSON.stringify(v, (k, x) => (x instanceof Node ? true : x));
  const post = async (path, body) => {
    let text;
    try {
      text = json(body);
    } catch (e) {
      text = json({ seq: body.seq, ok: false, error: `the answer is not JSON: ${e}` });
    }
    return fetch(path, { method: "POST", body: text });
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const AsyncFunction = (async () => {}).constructor;

  const visible = (el) => {
    if (!el || !el.isConnected) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return false;
    if (el.closest(".hidden")) return false;
    const st = getComputedStyle(el);
    return st.visibility !== "hidden" && st.display !== "none" && Number(st.opacity) > 0;
  };

  let channel = null;
  let nextId = 1;
  const waiting = new Map();
  // A channel of its own to the back end, for fixtures: the token and the
  // channel's address are in the page's fragment.
  const ipc = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const send = () => {
        const n = nextId++;
        waiting.set(n, { resolve, reject });
        channel.send(JSON.stringify({ id: n, cmd, args }));
      };
      if (channel && channel.readyState === 1) return send();
      const params = new URLSearchParams(location.hash.replace(/^#/, ""));
      const base = params.get("ipc") || `ws://${location.host}/ipc`;
      channel = new WebSocket(`${base}?token=${encodeURIComponent(params.get("token") || "")}`);
      channel.onopen = send;
      channel.onerror = () => reject(new Error("the back-end channel failed"));
      channel.onmessage = (e) => {
        const m = JSON.parse(e.data);
        const w = waiting.get(m.id);
        if (!w) return;
        waiting.delete(m.id);
        if ("err" in m) w.reject(new Error(`${cmd}: ${m.err}`));
        else w.resolve(m.ok);
      };
    });

  const h = {
    sleep,
    visible,
    ipc,
    q: (sel, root = document) => root.querySelector(sel),
    all: (sel, root = document) => [...root.querySelectorAll(sel)],
    // The first shown element for `sel` (whose text holds `text`, if given).
    find(sel, text, root = document) {
      return [...root.querySelectorAll(sel)].find((el) => visible(el) && (text == null || el.textContent.includes(text))) || null;
    },
    async until(what, fn, ms = 20000) {
      const t0 = performance.now();
      for (;;) {
        const v = await fn();
        if (v) return v;
        if (performance.now() - t0 > ms) throw new Error(`no ${what} after ${ms} ms`);
        await sleep(100);
      }
    },
    // Where a pointer must go to reach the element: the middle of its part
    // inside the view, checked to be the element itself and not something
    // drawn over it.
    async pointOf(sel, text, ms = 20000) {
      const el = await h.until(`${sel}${text ? ` "${text}"` : ""}`, () => h.find(sel, text), ms);
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      // Menus place themselves after they are drawn: wait until the box
      // stays where it is for two frames.
      const box = () => JSON.stringify(el.getBoundingClientRect());
      for (let i = 0, last = ""; i < 30; i++) {
        const now = box();
        if (now === last) break;
        last = now;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        await sleep(30);
      }
      const r = el.getBoundingClientRect();
      const x = Math.round(Math.max(r.left, 0) + Math.min(r.width, innerWidth - Math.max(r.left, 0)) / 2);
      const y = Math.round(Math.max(r.top, 0) + Math.min(r.height, innerHeight - Math.max(r.top, 0)) / 2);
      const top = document.elementFromPoint(x, y);
      if (!top || !(el === top || el.contains(top) || top.contains(el)))
        throw new Error(`${sel} is covered by ${top ? top.outerHTML.slice(0, 120) : "nothing"}`);
      return { x, y };
    },
    // The marker of a screen: shown, not covered, and its box in the view.
    async marker(sel, ms = 20000) {
      await h.pointOf(sel, null, ms);
      const r = h.find(sel).getBoundingClientRect();
      const left = Math.max(0, r.left), top = Math.max(0, r.top);
      return { x: Math.round(left), y: Math.round(top), w: Math.round(Math.min(r.right, innerWidth) - left), h: Math.round(Math.min(r.bottom, innerHeight) - top) };
    },
  };

  const errors = [];
  addEventListener("error", (e) => errors.push(String(e.message)));
  addEventListener("unhandledrejection", (e) => errors.push(String(e.reason && e.reason.message ? e.reason.message : e.reason)));
  h.errors = errors;

  (async () => {
    await post("/__drive/hello", { role, id, href: location.href }).catch(() => {});
    for (;;) {
      let job;
      try {
        const r = await fetch(`/__drive/next?role=${role}&id=${id}`);
        if (r.status !== 200) continue;
        job = await r.json();
      } catch {
        await sleep(300);
        continue;
      }
      let answer;
      try {
        answer = { ok: true, value: (await new AsyncFunction("h", job.code)(h)) ?? null };
      } catch (e) {
        answer = { ok: false, error: String(e && e.message ? e.message : e) };
      }
      await post("/__drive/result", { seq: job.seq, ...answer }).catch(() => {});
    }
  })();
})();
