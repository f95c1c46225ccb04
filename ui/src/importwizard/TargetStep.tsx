// Step 3 of the import wizard: the target table, then the mapping onto an
// existing table or the fields of the new table designed from the file.
import { composeColumnType, parseColumnType, TYPES_WITH_DECIMALS, TYPES_WITHOUT_LENGTH } from "../structure/columnTypes";
import { fill, type Texts } from "../texts";
import { formatNumber } from "../texts/format";
import { Icon } from "../shell/Icon";
import { ToggleButtons } from "../shell/ToggleButtons";
import { fieldGates, isActive, manualField, type MappingEntry, type NewField } from "./rules";
import { type ImportAction, type ImportState } from "./state";
import "./importwizard.css";

export interface TargetProps {
  t: Texts;
  s: ImportState;
  dispatch(a: ImportAction): void;
  connName: string | undefined;
  engine: string;
  typeList: string[];
}

export function TargetStep({ t, s, dispatch, connName, engine, typeList }: TargetProps) {
  const newMode = s.targetMode === "new";
  const { tables, tablesLoading, tablesError, targetTable, database } = s;
  const setTargetTable = (name: string) => dispatch({ type: "targetTable", name });
  return (
    <div data-testid="imp-target-step">
      <div className="imp-line">
        {t.impImportingInto} {connName} / {database}
        {targetTable ? ` / ${targetTable}` : ""}
      </div>
      <div className="imp-section">
        <div className="imp-label">{t.impTargetTable}</div>
        <div className="imp-buttons">
          <ToggleButtons
            value={newMode ? "new" : "existing"}
            choices={[
              ["new", `+ ${t.impNewTable}`],
              ["existing", <><Icon name="table-structure" /> {t.impExistingTable}</>],
            ]}
            onPick={(mode) => dispatch({ type: "targetMode", mode })}
            testid="imp-mode"
          />
        </div>
        {newMode ? (
          <>
            <input className="input" data-testid="imp-table-name" value={targetTable} placeholder={t.impNewTablePh} onChange={(e) => setTargetTable(e.target.value)} />
            <div className="imp-hint">{t.impNewTableHint}</div>
          </>
        ) : (
          <>
            <select className="input" data-testid="imp-table-select" value={targetTable} disabled={tables.length === 0} onChange={(e) => setTargetTable(e.target.value)}>
              {tables.length === 0 ? (
                <option value="">{tablesLoading ? t.impTablesLoading : tablesError ? t.impTablesError : fill(t.impNoTablesIn, { db: database })}</option>
              ) : (
                <>
                  <option value="">{t.impSelectTable}</option>
                  {tables.map((n) => (
                    <option key={n} value={n}>
                      {n}
                    </option>
                  ))}
                </>
              )}
            </select>
            {tablesError && <div className="imp-error">{tablesError}</div>}
            {!tablesLoading && !tablesError && tables.length === 0 && (
              <div className="imp-hint">{fill(t.impNoTablesHint, { db: database, conn: connName ?? "" })}</div>
            )}
          </>
        )}
      </div>
      {!newMode && (
        <>
          <div className="imp-section">
            <div className="imp-label">{t.impOnDuplicate}</div>
            <div className="imp-buttons">
              <ToggleButtons
                value={s.onDuplicate}
                choices={[
                  ["insert", t.impDupInsert],
                  ["skip", t.impDupSkip],
                  ["replace", t.impDupReplace],
                ]}
                onPick={(mode) => dispatch({ type: "duplicates", mode })}
                testid="imp-dup"
              />
            </div>
          </div>
          <MappingTable t={t} headers={s.preview?.headers ?? []} mapping={s.mapping} dispatch={dispatch} targetColumns={s.targetColumns} />
        </>
      )}
      {newMode && s.guessedFrom && (
        <div className="imp-hint" data-testid="imp-guess-note">
          {fill(s.guessedFrom.whole ? t.impGuessAll : t.impGuessFirst, { n: formatNumber(s.guessedFrom.rows) })}
        </div>
      )}
      {newMode && <FieldEditor t={t} engine={engine} headers={s.preview?.headers ?? []} fields={s.fields} dispatch={dispatch} typeList={typeList} />}
      {s.importing && (
        <div className="imp-line" data-testid="imp-progress">
          {t.impImportingData}
          {s.progress && s.progress.total > 0 && ` ${readProgress(t, s.progress.read, s.progress.total)}`}
        </div>
      )}
    </div>
  );
}

const megabytes = (bytes: number) => formatNumber(bytes / 1e6, { style: "unit", unit: "megabyte", maximumFractionDigits: 1 });

function readProgress(t: Texts, read: number, total: number): string {
  return fill(t.impReadOf, { read: megabytes(read), total: megabytes(total), percent: formatNumber(read / total, { style: "percent" }) });
}

function MappingTable(p: { t: Texts; headers: string[]; mapping: MappingEntry[]; dispatch(a: ImportAction): void; targetColumns: string[] }) {
  const { t } = p;
  const set = (index: number, change: Partial<MappingEntry>) => p.dispatch({ type: "mappingEdited", index, change });
  return (
    <div className="imp-section">
      <div className="imp-label">{fill(t.impColumnMapping, { n: p.mapping.filter((m) => m.source_index !== null).length })}</div>
      <div className="imp-table-wrap" style={{ maxHeight: 220 }}>
        <table className="imp-table" data-testid="imp-mapping">
          <thead>
            <tr>
              <th>{t.impSourceColumn}</th>
              <th>{t.impTargetName}</th>
              <th>{t.impImportCol}</th>
            </tr>
          </thead>
          <tbody>
            {p.headers.map((h, i) => {
              const m = p.mapping[i] ?? { source_index: null, target_name: "" };
              const off = m.source_index === null;
              return (
                <tr key={i} data-testid="imp-map-row">
                  <td className="imp-accent imp-mono">{h}</td>
                  <td style={{ opacity: off ? 0.4 : 1 }}>
                    {p.targetColumns.length > 0 ? (
                      <select className="input" data-testid="imp-map-target" value={m.target_name} disabled={off} onChange={(e) => set(i, { target_name: e.target.value })}>
                        <option value="">{t.impSkipCol}</option>
                        {p.targetColumns.map((c) => (
                          <option key={c} value={c}>
                            {c}
                          </option>
                        ))}
                      </select>
                    ) : (
                      <input className="input" data-testid="imp-map-target" value={m.target_name} disabled={off} onChange={(e) => set(i, { target_name: e.target.value })} />
                    )}
                  </td>
                  <td>
                    <input type="checkbox" data-testid="imp-map-use" checked={!off} onChange={(e) => set(i, { source_index: e.target.checked ? i : null })} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}

interface FieldEditorProps {
  t: Texts;
  engine: string;
  headers: string[];
  fields: NewField[];
  dispatch(a: ImportAction): void;
  typeList: string[];
}

function FieldEditor(p: FieldEditorProps) {
  const { t } = p;
  const edit = (id: string, change: Partial<NewField>) => p.dispatch({ type: "fieldEdited", id, change });
  const heads = [t.impImportCol, t.impSource, t.impFieldName, t.tsType, t.tsLength, t.impDecimals, "PK", "AI", "NULL", t.impUnique, t.impDefault, ""];
  return (
    <div className="imp-section">
      <div className="imp-label">{fill(t.impNewFields, { n: p.fields.filter(isActive).length })}</div>
      <datalist id="imp-type-list">
        {p.typeList.map((ty) => (
          <option key={ty} value={ty} />
        ))}
      </datalist>
      <div className="imp-table-wrap" style={{ maxHeight: 300 }}>
        <table className="imp-table imp-fields" data-testid="imp-fields">
          <thead>
            <tr>
              {heads.map((h, i) => (
                <th key={i}>{h}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {p.fields.map((f, row) => {
              const active = isActive(f);
              const manual = f.source_index === null;
              const gates = fieldGates(f, p.engine);
              const type = parseColumnType(f.col_type);
              const noLength = TYPES_WITHOUT_LENGTH.has(type.base);
              const withDecimals = TYPES_WITH_DECIMALS.has(type.base);
              const setType = (base: string, length: string, decimals: string) => edit(f.id, { col_type: composeColumnType(base, length, decimals) });
              return (
                <tr key={f.id} data-testid="imp-field" style={{ opacity: active ? 1 : 0.35 }}>
                  <td>
                    <input
                      type="checkbox"
                      data-testid="imp-field-include"
                      checked={active}
                      disabled={manual}
                      title={manual ? t.impManualFieldTitle : t.impImportColTitle}
                      onChange={(e) => edit(f.id, { include: e.target.checked })}
                    />
                  </td>
                  <td>
                    <select
                      className="input"
                      value={manual ? "" : String(f.source_index)}
                      onChange={(e) =>
                        edit(f.id, e.target.value === "" ? { source_index: null } : { source_index: Number(e.target.value), include: true })
                      }
                    >
                      <option value="">{t.impEmptySource}</option>
                      {p.headers.map((h, i) => (
                        <option key={i} value={String(i)}>
                          {h}
                        </option>
                      ))}
                    </select>
                  </td>
                  <td>
                    <input className="input" data-testid="imp-field-name" value={f.name} placeholder={`col${row + 1}`} disabled={!active} onChange={(e) => edit(f.id, { name: e.target.value })} />
                  </td>
                  <td>
                    <input
                      className="input"
                      data-testid="imp-field-type"
                      list="imp-type-list"
                      value={type.base}
                      disabled={!active}
                      onChange={(e) => setType(e.target.value.toUpperCase(), type.length, type.decimals)}
                    />
                  </td>
                  <td>
                    <input
                      className="input"
                      data-testid="imp-field-length"
                      value={noLength ? "" : type.length}
                      placeholder={noLength ? "—" : ""}
                      disabled={!active || noLength}
                      onChange={(e) => setType(type.base, e.target.value.replace(/\D/g, ""), type.decimals)}
                    />
                  </td>
                  <td>
                    <input
                      className="input"
                      value={withDecimals ? type.decimals : ""}
                      disabled={!active || !withDecimals}
                      onChange={(e) => setType(type.base, type.length, e.target.value.replace(/\D/g, ""))}
                    />
                  </td>
                  <td>
                    <input type="checkbox" data-testid="imp-field-pk" checked={f.primary_key} disabled={!active} onChange={(e) => p.dispatch({ type: "fieldPrimaryKey", id: f.id, on: e.target.checked })} />
                  </td>
                  <td>
                    <input
                      type="checkbox"
                      data-testid="imp-field-ai"
                      checked={f.auto_increment}
                      disabled={!active || !gates.autoIncrement}
                      onChange={(e) => edit(f.id, { auto_increment: e.target.checked })}
                    />
                  </td>
                  <td>
                    <input type="checkbox" checked={f.nullable} disabled={!active || !gates.nullableAndUnique} onChange={(e) => edit(f.id, { nullable: e.target.checked })} />
                  </td>
                  <td>
                    <input type="checkbox" checked={f.unique} disabled={!active || !gates.nullableAndUnique} onChange={(e) => edit(f.id, { unique: e.target.checked })} />
                  </td>
                  <td>
                    <input
                      className="input imp-mono"
                      value={f.default_value}
                      placeholder="NULL"
                      disabled={!active || !gates.defaultValue}
                      onChange={(e) => edit(f.id, { default_value: e.target.value })}
                    />
                  </td>
                  <td>
                    <button className="btn btn-default imp-x" title={t.impRemoveField} onClick={() => p.dispatch({ type: "fieldRemoved", id: f.id })}>
                      ✕
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <button className="btn btn-default" data-testid="imp-add-field" onClick={() => p.dispatch({ type: "fieldAdded", field: manualField(p.engine, () => crypto.randomUUID()) })}>
        + {t.impAddField}
      </button>
    </div>
  );
}

