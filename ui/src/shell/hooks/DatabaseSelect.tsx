export interface DatabaseSelectProps {
  databases: string[];
  value: string;
  onChange(database: string): void;
  testid: string;
  className?: string;
  disabled?: boolean;
  onMouseDown?(): void;
  // The text of an option of value "", offered while no database is chosen.
  empty?: string;
}

// The picker of a database from a connection's list. The chosen one comes
// first when the list does not hold it (not listed yet, or gone), so the
// picker never shows another name than the one in use.
export function DatabaseSelect(p: DatabaseSelectProps) {
  return (
    <select className={p.className} data-testid={p.testid} value={p.value} disabled={p.disabled} onMouseDown={p.onMouseDown} onChange={(e) => p.onChange(e.target.value)}>
      {!p.value && p.empty !== undefined && <option value="">{p.empty}</option>}
      {p.value && !p.databases.includes(p.value) && <option value={p.value}>{p.value}</option>}
      {p.databases.map((d) => (
        <option key={d} value={d}>
          {d}
        </option>
      ))}
    </select>
  );
}
