// Reads a simple SELECT statement back into a description of the builder's
// model, with a warning for every part it cannot show. Pure. Column
// references stay unresolved: their `table` is the text of the statement
// (an alias, a name or null); the builder resolves them on its canvas.

export interface ColumnRef {
  table: string | null;
  column: string;
}

export interface ReadJoin {
  from: ColumnRef;
  to: ColumnRef;
  joinType: "INNER" | "LEFT" | "RIGHT" | "FULL";
}

export interface ReadCondition {
  ref: ColumnRef;
  op: string;
  value: string;
  conjunction: "AND" | "OR";
}

export interface ReadQuery {
  tables: string[];
  aliases: Record<string, string>;
  joins: ReadJoin[];
  select: ColumnRef[];
  distinct: boolean;
  where: ReadCondition[];
  orderBy: Array<{ ref: ColumnRef; dir: "ASC" | "DESC" }>;
  groupBy: ColumnRef[];
  limit: number | null;
  warnings: string[];
}

// Which characters of `text` lie outside quotes, brackets and parentheses.
export function topLevelMask(text: string): boolean[] {
  const top: boolean[] = new Array(text.length).fill(false);
  let depth = 0;
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "'") {
      i++;
      while (i < text.length) {
        if (text[i] === "\\") i += 2;
        else if (text[i] === "'" && text[i + 1] === "'") i += 2;
        else if (text[i] === "'") break;
        else i++;
      }
      i++;
      continue;
    }
    const close = c === '"' ? '"' : c === "`" ? "`" : c === "[" ? "]" : null;
    if (close) {
      const end = text.indexOf(close, i + 1);
      i = end < 0 ? text.length : end + 1;
      continue;
    }
    if (c === "(") {
      depth++;
      i++;
      continue;
    }
    if (c === ")") {
      depth = Math.max(0, depth - 1);
      i++;
      continue;
    }
    if (depth === 0) top[i] = true;
    i++;
  }
  return top;
}

interface Match {
  index: number;
  end: number;
  groups: string[];
}

// Matches of `re` that start at top level and, for words, stand whole.
function topMatches(text: string, re: RegExp, top = topLevelMask(text)): Match[] {
  const out: Match[] = [];
  const g = new RegExp(re.source, re.flags.includes("g") ? re.flags : re.flags + "g");
  for (let m = g.exec(text); m; m = g.exec(text)) {
    if (m[0].length === 0) {
      g.lastIndex++;
      continue;
    }
    if (!top[m.index]) continue;
    const wordy = /\w/.test(m[0][0]);
    if (wordy && m.index > 0 && /[\w$]/.test(text[m.index - 1])) continue;
    const after = text[m.index + m[0].length];
    if (/\w$/.test(m[0]) && after !== undefined && /[\w$]/.test(after)) continue;
    out.push({ index: m.index, end: m.index + m[0].length, groups: m.slice(1).map((x) => x ?? "") });
  }
  return out;
}

// Cut at top-level matches, pieces trimmed, empty ones dropped.
function splitTop(text: string, re: RegExp): string[] {
  const out: string[] = [];
  let from = 0;
  for (const m of topMatches(text, re)) {
    out.push(text.slice(from, m.index));
    from = m.end;
  }
  out.push(text.slice(from));
  return out.map((p) => p.trim()).filter((p) => p !== "");
}

const PART = '(?:`(?:[^`]|``)+`|"(?:[^"]|"")+"|\\[(?:[^\\]]|\\]\\])+\\]|[A-Za-z_][\\w$]*)';
const NAME = `${PART}(?:\\s*\\.\\s*${PART})*`;

export function unquote(part: string): string {
  const p = part.trim();
  if (p.length >= 2 && p[0] === "`" && p.endsWith("`")) return p.slice(1, -1).replace(/``/g, "`");
  if (p.length >= 2 && p[0] === '"' && p.endsWith('"')) return p.slice(1, -1).replace(/""/g, '"');
  if (p.length >= 2 && p[0] === "[" && p.endsWith("]")) return p.slice(1, -1).replace(/\]\]/g, "]");
  return p;
}

// The parts of a dotted name, cut at dots outside quotes and brackets.
function nameParts(text: string): string[] | null {
  const parts = text.match(new RegExp(PART + "|\\.|\\s+", "g"));
  if (!parts || parts.join("") !== text) return null;
  const names = parts.filter((p) => p.trim() !== "" && p !== ".");
  const dots = parts.filter((p) => p === ".").length;
  if (dots !== names.length - 1) return null;
  return names;
}

export function columnRef(text: string): ColumnRef | null {
  const t = text.trim();
  if (!new RegExp(`^${NAME}$`).test(t)) return null;
  const parts = nameParts(t);
  if (!parts || parts.length === 0) return null;
  const column = unquote(parts[parts.length - 1]);
  const table = parts.length > 1 ? unquote(parts[parts.length - 2]) : null;
  return { table, column };
}

// An item without its trailing alias (a blank, an optional AS and one word),
// the blank standing outside quotes.
function withoutAlias(item: string): string {
  const m = /\s+(?:as\s+)?[\w`"[\]]+$/i.exec(item);
  if (!m || m.index === 0 || !topLevelMask(item)[m.index]) return item;
  return item.slice(0, m.index);
}

const CLAUSES: Array<[string, RegExp]> = [
  ["FROM", /from/i],
  ["WHERE", /where/i],
  ["GROUP BY", /group\s+by/i],
  ["HAVING", /having/i],
  ["ORDER BY", /order\s+by/i],
  ["LIMIT", /limit/i],
  ["OFFSET", /offset/i],
  ["UNION", /union/i],
  ["INTERSECT", /intersect/i],
  ["EXCEPT", /except/i],
  ["INTO", /into/i],
  ["FOR UPDATE", /for\s+update/i],
];
const WARN_CLAUSES = ["HAVING", "UNION", "INTERSECT", "EXCEPT", "INTO"];

export function readSql(input: string): ReadQuery | null {
  let text = input.replace(/\/\*[\s\S]*?\*\//g, " ").replace(/--[^\n]*/g, " ").trim();
  text = text.replace(/;\s*$/, "");
  const top = topLevelMask(text);
  if (!/^select\b/i.test(text)) return null;
  if (text.split("").some((c, i) => c === ";" && top[i])) return null;

  const found: Array<{ kind: string; index: number; end: number }> = [];
  for (const [kind, re] of CLAUSES) for (const m of topMatches(text, re, top)) found.push({ kind, index: m.index, end: m.end });
  found.sort((a, b) => a.index - b.index);
  const warnings: string[] = [];
  const clause = (kind: string): string | null => {
    const at = found.findIndex((f) => f.kind === kind);
    if (at < 0) return null;
    const next = found[at + 1];
    return text.slice(found[at].end, next ? next.index : text.length).trim();
  };
  for (const w of WARN_CLAUSES) if (found.some((f) => f.kind === w)) warnings.push(w);
  const fromText = clause("FROM");
  if (fromText === null) return null;

  // Select list.
  let list = text.slice("select".length, found[0].index).trim();
  let distinct = false;
  let limit: number | null = null;
  const d = /^distinct\b\s*/i.exec(list);
  if (d) {
    distinct = true;
    list = list.slice(d[0].length);
  }
  const topN = /^top\s*\(?\s*(\d+)\s*\)?\s*/i.exec(list);
  if (topN) {
    limit = Number(topN[1]);
    list = list.slice(topN[0].length);
  }
  const select: ColumnRef[] = [];
  if (list.trim() !== "*") {
    for (const item of splitTop(list, /,/)) {
      if (item === "*") continue;
      const bare = withoutAlias(item);
      const star = /\.\s*\*$/.test(bare);
      const body = star ? bare.replace(/\.\s*\*$/, "") : bare;
      if (/[()+\-*/|]/.test(body)) {
        warnings.push(`SELECT: ${item}`);
        continue;
      }
      if (star) {
        const parts = nameParts(body.trim());
        if (parts && parts.length > 0) select.push({ table: unquote(parts[parts.length - 1]), column: "*" });
        else warnings.push(`SELECT: ${item}`);
        continue;
      }
      const ref = columnRef(bare);
      if (ref) select.push(ref);
      else warnings.push(`SELECT: ${item}`);
    }
  }

  // FROM and its joins.
  const tables: string[] = [];
  const aliases: Record<string, string> = {};
  const joins: ReadJoin[] = [];
  const tableItem = (item: string): boolean => {
    const m = new RegExp(`^(${NAME})(?:\\s+(?:as\\s+)?(${PART}))?$`, "i").exec(item.trim());
    if (!m) return false;
    const name = (nameParts(m[1]) ?? []).map(unquote).join(".");
    if (!tables.includes(name)) tables.push(name);
    if (m[2]) aliases[unquote(m[2]).toLowerCase()] = name;
    return true;
  };
  const joinRe = /(?:(inner|left|right|full|cross)\s+)?(?:outer\s+)?join/i;
  const joinKeys = topMatches(fromText, joinRe);
  const head = fromText.slice(0, joinKeys.length ? joinKeys[0].index : fromText.length);
  for (const item of splitTop(head, /,/)) if (!tableItem(item)) warnings.push(`FROM: ${item}`);
  joinKeys.forEach((k, n) => {
    const segment = fromText.slice(k.end, n + 1 < joinKeys.length ? joinKeys[n + 1].index : fromText.length).trim();
    const word = k.groups[0].toUpperCase();
    const on = topMatches(segment, /on/i)[0];
    const item = on ? segment.slice(0, on.index) : segment;
    const itemOk = tableItem(item);
    if (!on || !itemOk) {
      if (word !== "CROSS") warnings.push(`JOIN: ${segment}`);
      return;
    }
    let cond = segment.slice(on.end).trim();
    const andOr = topMatches(cond, /and|or/i)[0];
    if (andOr) {
      warnings.push(`JOIN ON: ${segment}`);
      cond = cond.slice(0, andOr.index).trim();
    }
    const sides = splitTop(cond, /=/);
    const from = sides.length === 2 ? columnRef(sides[0]) : null;
    const to = sides.length === 2 ? columnRef(sides[1]) : null;
    if (!from || !to) {
      warnings.push(`JOIN ON: ${cond}`);
      return;
    }
    const joinType = word === "LEFT" || word === "RIGHT" || word === "FULL" ? word : "INNER";
    joins.push({ from, to, joinType });
  });
  if (tables.length === 0) return null;

  // WHERE.
  const where: ReadCondition[] = [];
  const whereText = clause("WHERE");
  if (whereText) {
    let from = 0;
    const pieces: Array<{ text: string; conj: "AND" | "OR" }> = [];
    let conj: "AND" | "OR" = "AND";
    for (const m of topMatches(whereText, /and|or/i)) {
      pieces.push({ text: whereText.slice(from, m.index).trim(), conj });
      conj = whereText.slice(m.index, m.end).toUpperCase() as "AND" | "OR";
      from = m.end;
    }
    pieces.push({ text: whereText.slice(from).trim(), conj });
    const opRe = new RegExp(
      `^(${NAME})\\s*(<>|!=|>=|<=|=|>|<|\\bis\\s+not\\s+null\\b|\\bis\\s+null\\b|\\bnot\\s+in\\b|\\bin\\b|\\bnot\\s+like\\b|\\blike\\b)\\s*([\\s\\S]*)$`,
      "i",
    );
    for (const piece of pieces) {
      if (!piece.text) continue;
      const m = opRe.exec(piece.text);
      const ref = m ? columnRef(m[1]) : null;
      const op = m ? m[2].toUpperCase().replace(/\s+/g, " ") : "";
      const rest = m ? m[3].trim() : "";
      if (!m || !ref || op === "NOT IN" || op === "NOT LIKE") {
        warnings.push(`WHERE: ${piece.text}`);
        continue;
      }
      let value = rest;
      if (op === "IN") {
        const inner = /^\(([\s\S]*)\)$/.exec(rest);
        if (!inner) {
          warnings.push(`WHERE: ${piece.text}`);
          continue;
        }
        value = inner[1].trim();
      } else if (op === "IS NULL" || op === "IS NOT NULL") {
        if (rest !== "") {
          warnings.push(`WHERE: ${piece.text}`);
          continue;
        }
        value = "";
      } else {
        if (rest === "") {
          warnings.push(`WHERE: ${piece.text}`);
          continue;
        }
        if (rest.length >= 2 && rest.startsWith("'") && rest.endsWith("'")) {
          value = rest.slice(1, -1).replace(/''|\\'|\\\\/g, (s) => (s === "\\\\" ? "\\" : "'"));
        }
      }
      where.push({ ref, op: op === "<>" ? "!=" : op, value, conjunction: piece.conj });
    }
  }

  const groupBy: ColumnRef[] = [];
  const groupText = clause("GROUP BY");
  if (groupText)
    for (const item of splitTop(groupText, /,/)) {
      const ref = columnRef(item);
      if (ref) groupBy.push(ref);
      else warnings.push(`GROUP BY: ${item}`);
    }

  const orderBy: ReadQuery["orderBy"] = [];
  const orderText = clause("ORDER BY");
  if (orderText)
    for (const item of splitTop(orderText, /,/)) {
      const dm = /\s+(asc|desc)$/i.exec(item);
      const ref = columnRef(dm ? item.slice(0, dm.index) : item);
      if (ref) orderBy.push({ ref, dir: dm && dm[1].toUpperCase() === "DESC" ? "DESC" : "ASC" });
      else warnings.push(`ORDER BY: ${item}`);
    }

  const limitText = clause("LIMIT");
  if (limitText !== null) {
    const runs = limitText.match(/\d+/g) ?? [];
    if (runs.length >= 2) {
      limit = Number(runs[1]);
      warnings.push(`LIMIT ${limitText}`);
    } else if (runs.length === 1) limit = Number(runs[0]);
  }
  if (found.some((f) => f.kind === "OFFSET")) warnings.push("OFFSET");

  return { tables, aliases, joins, select, distinct, where, orderBy, groupBy, limit, warnings };
}
