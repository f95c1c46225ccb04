// Success texts the back end answers in its own (English) words, written in
// the language shown. An answer of another form is shown as it came.
import { fill, type Language, type Texts } from "../texts";
import { plural } from "../texts/plural";

const TUNNEL = /^Connected through HTTP tunnel \(PHP (.*), server (.*)\)$/s;

export function connectionTestText(t: Texts, answer: string): string {
  if (answer === "Connected successfully") return t.connTestOk;
  const m = TUNNEL.exec(answer);
  return m ? fill(t.connTestTunnelOk, { php: m[1], server: m[2] }) : answer;
}

// A scheduled task's last status: "OK: " or "ERR: " and the run's text.
export function taskStatusText(t: Texts, lang: Language, status: string): string {
  const m = /^OK: (?:(\d+) rows (affected|returned)|Backup saved to (.*))$/s.exec(status);
  if (!m) return status;
  if (m[3] !== undefined) return `OK: ${fill(t.schBackupSaved, { path: m[3] })}`;
  return `OK: ${plural(lang, m[2] === "affected" ? t.schRowsAffected : t.schRowsReturned, Number(m[1]))}`;
}
