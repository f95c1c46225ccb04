import type { Connection } from "../../store/types";

export interface ConnectionSelectProps {
  connections: Connection[];
  value: string;
  onChange(id: string): void;
  testid: string;
  className?: string;
  // A first option of value "": offered while nothing is chosen, or always
  // when choosing no connection is a valid answer.
  empty?: { text: string; always?: boolean };
  // The engine after each name, where profiles of several engines meet.
  withEngine?: boolean;
}

// The picker of a connection profile, by name.
export function ConnectionSelect(p: ConnectionSelectProps) {
  const empty = p.empty && (p.empty.always || !p.value) ? p.empty.text : null;
  return (
    <select className={p.className} data-testid={p.testid} value={p.value} onChange={(e) => p.onChange(e.target.value)}>
      {empty !== null && <option value="">{empty}</option>}
      {p.connections.map((c) => (
        <option key={c.id} value={c.id}>
          {p.withEngine ? `${c.name} (${c.db_type})` : c.name}
        </option>
      ))}
    </select>
  );
}
