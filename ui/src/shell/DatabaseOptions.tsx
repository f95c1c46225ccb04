// The options of a database picker: the listed databases, and the chosen
// one first when the list does not hold it (not listed yet, or gone), so the
// picker never shows another name than the one in use.
export function DatabaseOptions({ databases, database }: { databases: string[]; database: string }) {
  return (
    <>
      {database && !databases.includes(database) && <option value={database}>{database}</option>}
      {databases.map((d) => (
        <option key={d} value={d}>
          {d}
        </option>
      ))}
    </>
  );
}
