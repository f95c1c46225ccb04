// Which server a tab works on, as the tab bar shows it: a prefix with the
// profile's name once tabs of more than one profile are open, and a tooltip
// that names the server and the database.
import type { Connection, Tab } from "../store/types";

export interface TabServer {
  prefix: string | null;
  tooltip: string;
}

export function serverAddress(c: Connection): string {
  return c.db_type === "sqlite" ? String(c.host ?? "") : `${c.host}:${c.port}`;
}

export function tabServer(tab: Tab, tabs: Tab[], connections: Connection[], words: { server: string; database: string }): TabServer {
  const profile = connections.find((c) => c.id === tab.connectionId);
  const lines = [tab.title];
  if (profile) lines.push(`${words.server}: ${profile.name} (${serverAddress(profile)})`);
  if (tab.database) lines.push(`${words.database}: ${tab.database}`);
  const servers = new Set(tabs.map((x) => x.connectionId).filter((id) => id && connections.some((c) => c.id === id)));
  return { prefix: profile && servers.size > 1 ? profile.name : null, tooltip: lines.join("\n") };
}
