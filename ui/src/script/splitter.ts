// Cuts SQL text into single statements for sending one by one. It works on
// characters, not on a grammar: quotes, comments, a client-side DELIMITER
// command, dollar quotes, GO batch lines and BEGIN ... END nesting, so that a
// routine body with inner semicolons stays one statement.

export type Engine = string | null | undefined;

const isMysqlFamily = (engine: Engine) => engine === "mysql" || engine === "mariadb";
const isWordChar = (c: string) => /[A-Za-z0-9_]/.test(c);

// Words that may follow END without closing a BEGIN block (END IF, END LOOP ...).
const END_SUFFIXES = new Set(["IF", "CASE", "LOOP", "WHILE", "REPEAT"]);

const DELIMITER_LINE = /^DELIMITER[ \t]+(\S+)[ \t]*/i;
const GO_LINE = /^GO(?:[ \t]+\d+)?[ \t]*(?:--.*)?$/i;
const DOLLAR_TAG = /^\$(?:[A-Za-z_][A-Za-z0-9_]*)?\$/;

type Mode = "none" | "single" | "double" | "backquote" | "line" | "block" | "dollar";

export function splitSqlScript(text: string, engine?: Engine): string[] {
  const out: string[] = [];
  const mysql = isMysqlFamily(engine);
  let buf = "";
  let delimiter = ";";
  let atLineStart = true;
  let mode: Mode = "none";
  let dollarTag = "";
  let depth = 0;
  let endPending = false;
  let word = "";
  // Open CASE expressions or statements: their END must not close a BEGIN.
  let caseDepth = 0;
  let afterCaseEnd = false;

  const flush = () => {
    const s = buf.trim();
    if (s) out.push(s);
    buf = "";
  };

  const boundary = () => {
    if (!word) return;
    const w = word;
    word = "";
    if (afterCaseEnd) {
      afterCaseEnd = false;
      if (w === "CASE") return; // END CASE of a CASE already closed
    }
    if (endPending) {
      endPending = false;
      if (!END_SUFFIXES.has(w)) depth = Math.max(0, depth - 1);
      return;
    }
    if (w === "BEGIN") {
      if (depth > 0 || buf.slice(0, buf.length - w.length).trim() !== "") depth++;
    } else if (w === "CASE") {
      caseDepth++;
    } else if (w === "END") {
      if (caseDepth > 0) {
        caseDepth--;
        afterCaseEnd = true;
      } else {
        endPending = true;
      }
    }
  };

  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    const next = i + 1 < n ? text[i + 1] : "";

    if (mode === "dollar") {
      if (text.startsWith(dollarTag, i)) {
        buf += dollarTag;
        i += dollarTag.length;
        mode = "none";
        atLineStart = false;
      } else {
        buf += c;
        i++;
      }
      continue;
    }
    if (mode === "line") {
      buf += c;
      i++;
      if (c === "\n") {
        mode = "none";
        atLineStart = true;
      }
      continue;
    }
    if (mode === "block") {
      if (c === "*" && next === "/") {
        buf += "*/";
        i += 2;
        mode = "none";
      } else {
        buf += c;
        i++;
      }
      continue;
    }
    if (mode === "single" || mode === "double" || mode === "backquote") {
      const q = mode === "single" ? "'" : mode === "double" ? '"' : "`";
      // The MySQL family escapes with a backslash inside strings.
      if (mysql && c === "\\" && mode !== "backquote" && i + 1 < n) {
        buf += c + next;
        i += 2;
        continue;
      }
      if (c === q && next === q) {
        buf += c + next;
        i += 2;
        continue;
      }
      if (c === q) mode = "none";
      buf += c;
      i++;
      continue;
    }

    if (atLineStart && (c === "d" || c === "D")) {
      const m = DELIMITER_LINE.exec(text.slice(i, i + 256));
      if (m) {
        boundary();
        flush();
        delimiter = m[1];
        let j = i + m[0].length;
        while (j < n && text[j] !== "\n") j++;
        i = j;
        continue;
      }
    }
    if (atLineStart && engine === "mssql" && (c === "g" || c === "G")) {
      let end = text.indexOf("\n", i);
      if (end < 0) end = n;
      if (GO_LINE.test(text.slice(i, end).trim())) {
        boundary();
        flush();
        word = "";
        depth = 0;
        endPending = false;
        caseDepth = 0;
        afterCaseEnd = false;
        i = end + 1;
        atLineStart = true;
        continue;
      }
    }
    if (text.startsWith(delimiter, i)) {
      boundary();
      if (endPending) {
        depth = Math.max(0, depth - 1);
        endPending = false;
      }
      if (depth === 0) {
        flush();
        caseDepth = 0;
        afterCaseEnd = false;
      } else {
        buf += delimiter;
      }
      i += delimiter.length;
      atLineStart = false;
      continue;
    }
    if ((c === "-" && next === "-") || (mysql && c === "#")) {
      boundary();
      mode = "line";
      buf += c;
      i++;
      atLineStart = false;
      continue;
    }
    if (c === "/" && next === "*") {
      boundary();
      buf += "/*";
      i += 2;
      mode = "block";
      atLineStart = false;
      continue;
    }
    if (c === "'" || c === '"' || c === "`") {
      boundary();
      mode = c === "'" ? "single" : c === '"' ? "double" : "backquote";
      buf += c;
      i++;
      atLineStart = false;
      continue;
    }
    // A "$" inside a name (a$b$) is part of that name, not a quote.
    if (c === "$" && !(i > 0 && isWordChar(text[i - 1]))) {
      const m = DOLLAR_TAG.exec(text.slice(i, i + 66));
      if (m) {
        boundary();
        dollarTag = m[0];
        buf += dollarTag;
        i += dollarTag.length;
        mode = "dollar";
        atLineStart = false;
        continue;
      }
    }
    if (c === "\n") {
      boundary();
      buf += c;
      i++;
      atLineStart = true;
      continue;
    }
    if (c === " " || c === "\t" || c === "\r") {
      boundary();
      buf += c;
      i++;
      continue;
    }
    if (isWordChar(c)) word += c.toUpperCase();
    else boundary();
    buf += c;
    i++;
    atLineStart = false;
  }
  boundary();
  flush();
  return out;
}

const GO_ONLY_LINE = /^[ \t]*GO[ \t]*\r?$/im;

// SQL Server text without GO lines is one batch, as the server would take it.
export function splitForEngine(text: string, engine?: Engine): string[] {
  if (engine === "mssql" && !GO_ONLY_LINE.test(text)) {
    const s = text.trim();
    return s ? [s] : [];
  }
  return splitSqlScript(text, engine);
}
