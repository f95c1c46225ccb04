// The shown document as static HTML: every element, text and style rule the
// page holds now, its scripts left out. Each style sheet, the page's own and
// those a shadow root adopts (the SQL editor's), is written out as the rules
// it holds, and a shadow root as a declarative one, so the copy draws the
// same screens with no script behind them. Run as the body of an async
// function in the page (tests/desktop/window_driver.py's Driver.js); answers
// the HTML text.
const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);
const text = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const value = (s) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
const rules = (sheet) => {
  try {
    return [...sheet.cssRules].map((r) => r.cssText).join("\n").replace(/<\/style/gi, "<\\/style");
  } catch {
    return "";
  }
};
const out = [];
const sheets = (list) => {
  for (const s of list) out.push("<style>", rules(s), "</style>");
};
const walk = (n) => {
  if (n.nodeType === Node.TEXT_NODE) {
    out.push(text(n.data));
    return;
  }
  if (n.nodeType !== Node.ELEMENT_NODE) return;
  const tag = n.localName;
  if (tag === "script") return;
  if (tag === "style" || (tag === "link" && n.rel === "stylesheet")) {
    if (n.sheet) sheets([n.sheet]);
    return;
  }
  out.push(`<${tag}`);
  for (const a of n.attributes) out.push(` ${a.name}="${value(a.value)}"`);
  out.push(">");
  if (VOID.has(tag)) return;
  if (n.shadowRoot) {
    out.push('<template shadowrootmode="open">');
    sheets(n.shadowRoot.adoptedStyleSheets);
    for (const c of n.shadowRoot.childNodes) walk(c);
    out.push("</template>");
  }
  if (tag === "body") sheets(document.adoptedStyleSheets);
  for (const c of tag === "template" ? n.content.childNodes : n.childNodes) walk(c);
  out.push(`</${tag}>`);
};
walk(document.documentElement);
return `<!DOCTYPE html>${out.join("")}`;
