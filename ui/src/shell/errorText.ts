// What a failed command tells the user: the server's own words, without the
// driver's generic lead-in, split from the statement position a PostgreSQL
// error carries, and a refused connection recognised as such.

import { currentTexts, fill, type Language, type TextKey, type Texts } from "../texts";
import { formatNumber } from "../texts/format";

const DRIVER_LEAD = "error returned from database: ";

// Texts the back end words itself, not a server: the page writes them in
// the chosen language.
const OWN_TEXTS: Record<string, TextKey> = {
  "Wrong password or corrupted file": "connImpWrongPassword",
};
// The saved secrets the back end names when it cannot decrypt one.
const SECRET_NAMES: Record<string, TextKey> = {
  password: "secretPassword",
  "SSH password": "secretSshPassword",
  "SSH key passphrase": "secretSshPassphrase",
  "API key": "secretApiKey",
  "tunnel key": "secretTunnelKey",
};
// Sentences of the back end's own with a value in them: the pattern, the
// text's key and the names of its placeholders in the pattern's order.
const OWN_PATTERNS: [RegExp, TextKey, string[]][] = [
  [/^No row was stored: a row did not fit the new table, so the import stopped there and the table (.+) that the import created was removed\.$/, "impMadeTableRemoved", ["table"]],
  [/^The import was cancelled: no row was stored; the table (.+) that the import created was removed\.$/, "impCancelledRemoved", ["table"]],
  [/^The import was cancelled: no row was stored\.$/, "impCancelledNothing", []],
  [/^The import was cancelled: the (\d+) rows written before it stay stored; the rows after them were not written\.$/, "impCancelledKept", ["n"]],
];
const UNDECRYPTABLE =
  /^The saved (.+?) could not be decrypted — the system keyring is locked or the encryption key is missing\. Unlock the keyring and restart QuorSQL, or re-enter the \1\.$/;

function ownText(t: Texts, text: string, lang?: Language): string {
  const key = OWN_TEXTS[text];
  if (key) return t[key];
  for (const [re, k, names] of OWN_PATTERNS) {
    const found = re.exec(text);
    if (found) return fill(t[k], Object.fromEntries(names.map((name, i) => [name, name === "n" ? formatNumber(Number(found[i + 1]), undefined, lang) : found[i + 1]])));
  }
  const m = UNDECRYPTABLE.exec(text);
  const secret = m ? SECRET_NAMES[m[1]] : undefined;
  if (!secret) return keyringText(t, text);
  const what = t[secret];
  return fill(t.errSecretUndecryptable, { what: what.charAt(0).toLocaleUpperCase() + what.slice(1) });
}

// The keyring's own state, which reaches the user wherever a command needs
// a saved secret: the part the back end filled in (the keyring's reason)
// kept as it came.
const KEYRING_LOCKED =
  /^The system keyring is locked \((.*)\), and it holds the master key of the saved passwords\. Unlock it and try again\.$/s;

export function keyringText(t: Texts, text: string): string {
  const m = KEYRING_LOCKED.exec(text);
  return m ? fill(t.keyringLocked, { reason: m[1] }) : text;
}

// serverErrorText in the language of `t` (numbers in `lang`'s form).
export function ownErrorText(t: Texts, e: unknown, lang?: Language): string {
  return ownText(t, withoutLead(e), lang);
}

function withoutLead(e: unknown): string {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
  return text.startsWith(DRIVER_LEAD) ? text.slice(DRIVER_LEAD.length) : text;
}

// The text of a rejected command, as a user should read it: the back end's
// own words in the chosen language, a server's as they came.
export function serverErrorText(e: unknown): string {
  return ownText(currentTexts(), withoutLead(e));
}

// Splits the "POSITION: n" line off an error text; n counts characters of
// the statement from 1, so the offset returned counts from 0.
export function splitErrorPosition(text: string): { text: string; offset: number | null } {
  const m = /\nPOSITION: (\d+)\s*$/.exec(text);
  if (!m) return { text, offset: null };
  return { text: text.slice(0, m.index), offset: Number(m[1]) - 1 };
}

// Line and column (both from 1) of an offset into a text.
export function lineColumn(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, Math.max(0, Math.min(offset, text.length)));
  const lines = before.split("\n");
  return { line: lines.length, column: lines[lines.length - 1].length + 1 };
}

// Where each statement begins in the text it was split from: statements are
// looked for in order, each after the end of the one before. A statement the
// splitter rewrote (and so cannot be found) has no offset.
export function statementOffsets(source: string, statements: string[]): Array<number | null> {
  let from = 0;
  return statements.map((s) => {
    const at = source.indexOf(s, from);
    if (at < 0) return null;
    from = at + s.length;
    return at;
  });
}

// The drivers' words for a TCP connection nobody accepted: libpq and the
// system say "Connection refused"; MariaDB's client gives errno 111 in
// parentheses after "Can't connect to ... server on ...".
export function isConnectionRefused(text: string): boolean {
  return /connection refused/i.test(text) || /can't connect to .*server on .*\(111\b/i.test(text);
}
