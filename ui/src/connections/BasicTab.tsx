// The Basic tab of the connection editor: engine, name, server or file,
// group, card colour, queries folder and the display time zone.
import { useState } from "react";
import { pickDbFile, selectFolder } from "../api/shell";
import { Icon } from "../shell/Icon";
import { orAbsent, type Form, type Tx } from "./editorRules";
import { CARD_COLORS, DB_TYPES, ENGINE_COLORS, ENGINE_ICONS, ENGINE_LABELS, readWholeNumber, timezoneLabel } from "./engines";
import { PathField } from "./PathField";
import { fill } from "../texts/fill";

export function BasicTab(p: { form: Form; groups: string[]; tx: Tx; onChange(f: Form): void; onDbType(d: (typeof DB_TYPES)[number]): void }) {
  const { form, tx, onChange } = p;
  const dbType = String(form.db_type ?? "mysql");
  const tz = Number(form.timezone_offset_minutes ?? 0) || 0;
  const [tzText, setTzText] = useState(() => (form.timezone_offset_minutes == null ? "" : String(form.timezone_offset_minutes)));
  const pipe = typeof form.pipe_name === "string" ? form.pipe_name : undefined;
  const text = (k: keyof Form) => (form[k] == null ? "" : String(form[k]));
  return (
    <>
      <div>
        <label className="field-label">{tx("connMgrDbType")}</label>
        <div className="row engine-row">
          {DB_TYPES.map((d) => (
            <button
              key={d}
              className={d === dbType ? "btn engine-btn active" : "btn engine-btn"}
              data-engine={d}
              onClick={() => p.onDbType(d)}
            >
              <Icon name={ENGINE_ICONS[d]} style={{ color: ENGINE_COLORS[d] }} /> {ENGINE_LABELS[d]}
            </button>
          ))}
        </div>
      </div>
      <div>
        <label className="field-label">{tx("connMgrConnName")} *</label>
        <input
          className="input"
          data-testid="conn-name"
          placeholder={tx("connMgrConnNamePh")}
          value={text("name")}
          onChange={(e) => onChange({ name: e.target.value })}
        />
      </div>
      {dbType !== "sqlite" && (
        <>
          <div className="row nowrap">
            <div className="grow">
              <label className="field-label">{tx("connMgrHost")}</label>
              <input className="input" data-testid="conn-host" value={text("host")} onChange={(e) => onChange({ host: e.target.value })} />
            </div>
            <div className="port-field">
              <label className="field-label">{tx("connMgrPort")}</label>
              <input
                className="input"
                type="number"
                data-testid="conn-port"
                value={String(form.port ?? 0)}
                onChange={(e) => onChange({ port: Number(e.target.value) || 0 })}
              />
            </div>
          </div>
          <div className="row nowrap">
            <div className="grow">
              <label className="field-label">{tx("connMgrUsername")}</label>
              <input className="input" data-testid="conn-user" value={text("username")} onChange={(e) => onChange({ username: e.target.value })} />
            </div>
            <div className="grow">
              <label className="field-label">{tx("connMgrPassword")}</label>
              <input
                className="input"
                type="password"
                data-testid="conn-password"
                value={text("password")}
                onChange={(e) => onChange({ password: e.target.value })}
              />
            </div>
          </div>
          <div>
            <label className="field-label">{tx("databaseLabel")}</label>
            <input
              className="input"
              data-testid="conn-database"
              placeholder={tx("optionalPh")}
              value={text("database")}
              onChange={(e) => onChange({ database: orAbsent(e.target.value) })}
            />
          </div>
        </>
      )}
      {dbType === "mssql" && (
        <>
          <div>
            <label className="field-label">{tx("connMgrAuth")}</label>
            <div className="row">
              {[
                ["sql", "SQL Server"],
                ["windows", "Windows"],
              ].map(([v, l]) => (
                <button key={v} className={(form.mssql_auth ?? "sql") === v ? "btn btn-primary" : "btn btn-default"} onClick={() => onChange({ mssql_auth: v })}>
                  {l}
                </button>
              ))}
            </div>
          </div>
          <div>
            <label className="field-label">{tx("connProtocol")}</label>
            <div className="row">
              <button className={!pipe ? "btn btn-primary" : "btn btn-default"} onClick={() => onChange({ pipe_name: undefined })}>
                TCP/IP
              </button>
              <button className={pipe ? "btn btn-primary" : "btn btn-default"} onClick={() => onChange({ pipe_name: "\\\\.\\pipe\\sql\\query" })}>
                Named Pipes
              </button>
            </div>
          </div>
          {pipe !== undefined && (
            <div>
              <label className="field-label">Named Pipe</label>
              <input className="input mono" value={pipe} onChange={(e) => onChange({ pipe_name: orAbsent(e.target.value) })} />
            </div>
          )}
        </>
      )}
      {dbType === "sqlite" && (
        <PathField
          label={tx("connMgrSqlitePath")}
          testId="conn-sqlite-path"
          placeholder="/home/user/data/database.sqlite"
          value={text("host")}
          browseLabel={tx("connMgrBrowse")}
          pick={pickDbFile}
          logAs="pick_db_file"
          onChange={(host) => onChange({ host })}
        />
      )}
      <div>
        <label className="field-label">{tx("connMgrGroup")}</label>
        <input className="input" data-testid="conn-group" list="conn-groups" placeholder={tx("connMgrGroupPh")} value={text("group")} onChange={(e) => onChange({ group: e.target.value })} />
        <datalist id="conn-groups">
          {p.groups.map((g) => (
            <option key={g} value={g} />
          ))}
        </datalist>
      </div>
      <div>
        <label className="field-label">{tx("connMgrCardColor")}</label>
        <div className="row">
          {CARD_COLORS.map((c) => (
            <span
              key={c || "accent"}
              className={(form.color ?? "") === c ? "swatch selected" : "swatch"}
              style={{ background: c || "var(--accent)" }}
              onClick={() => onChange({ color: c })}
            />
          ))}
        </div>
      </div>
      <PathField
        label={tx("connMgrQueriesFolder")}
        placeholder={tx("connMgrQueriesFolderPh")}
        value={text("queries_path")}
        browseLabel={tx("connMgrBrowse")}
        pick={selectFolder}
        logAs="select_folder"
        onChange={(path) => onChange({ queries_path: orAbsent(path) })}
      >
        <div className="text-muted hint" data-testid="conn-queries-hint">
          {fill(tx("connMgrQueriesFolderHint"), {
            folder: text("queries_path").trim().replace(/[\\/]+$/, "") || tx("connMgrQueriesFolderAny"),
            database: text("database").trim() || tx("connMgrQueriesDbAny"),
          })}
        </div>
      </PathField>
      <div>
        <label className="field-label">{tx("connMgrTimezone")}</label>
        <div className="row nowrap">
          <input
            className="input tz-field"
            data-testid="conn-tz"
            placeholder="0"
            value={tzText}
            onChange={(e) => {
              // The text stays as typed (a lone "-" on the way to "-90");
              // the profile gets the whole number it reads as.
              setTzText(e.target.value);
              onChange({ timezone_offset_minutes: readWholeNumber(e.target.value) });
            }}
          />
          <span className="text-muted" data-testid="conn-tz-label">
            {timezoneLabel(tz)} — {tx("connMgrTimezoneHint")}
          </span>
        </div>
      </div>
    </>
  );
}
