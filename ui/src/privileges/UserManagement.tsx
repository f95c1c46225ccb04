// User management: the accounts (MySQL family) or roles (PostgreSQL) of a
// server, with creating and dropping them; each row opens the privilege
// manager. The statement a drop runs is named in its confirmation.
import { useCallback, useEffect, useState } from "react";
import { createUser, dropUser, listUsers, type UserRecord } from "../api/admin";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useLatest } from "../shell/hooks/useLatest";
import { useAppStore } from "../store/appStore";
import { fill, useTexts } from "../texts";
import { createUserSql, dropUserSql, newUserHost, supportsAccounts, userKey } from "./rules";
import "./privileges.css";
import { Icon } from "../shell/Icon";
import "./privileges.css";

export function UserManagement({ connectionId }: { connectionId: string }) {
  const t = useTexts();
  const conn = useAppStore((s) => s.connections.find((c) => c.id === connectionId));
  const addTab = useAppStore((s) => s.addTab);
  const dbType = conn?.db_type ?? "";
  const pg = dbType === "postgres";
  const [users, setUsers] = useState<UserRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState(false);
  const [name, setName] = useState("");
  const [host, setHost] = useState("%");
  const [password, setPassword] = useState("");
  const [working, setWorking] = useState(false);

  // Read again for another connection, not on a reload of the profiles.
  const profile = useLatest(conn);
  const load = useCallback(async () => {
    const conn = profile.current;
    if (!conn) return;
    setLoading(true);
    try {
      setUsers(await listUsers(conn));
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setLoading(false);
    }
  }, [profile]);

  useEffect(() => {
    if (supportsAccounts(dbType)) void load();
  }, [connectionId, dbType, load]);

  if (!conn || !supportsAccounts(dbType))
    return (
      <div className="pm-unsupported">
        <div className="pm-big">
          <Icon name="users" size={32} />
        </div>
        {t.userMgmtMySQL}
      </div>
    );

  // From a user's row the manager opens on that user, also when it is open already.
  const openPrivileges = (user?: string) => {
    const id = `privileges::${conn.id}`;
    addTab({ id, type: "privilege-manager", title: `${conn.name} - ${t.privMgrTitle}`, connectionId: conn.id, user });
    if (user) useAppStore.getState().updateTab(id, { user });
  };

  const create = async () => {
    setWorking(true);
    try {
      await createUser(conn, name.trim(), newUserHost(dbType, host), password);
      setName("");
      setHost("%");
      setPassword("");
      setForm(false);
      setError(null);
      await load();
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setWorking(false);
    }
  };

  const drop = async (u: UserRecord) => {
    const who = pg ? u.user : `${u.user}@${u.host}`;
    const message = fill(t.userMgmtConfirmDrop, { account: pg ? u.user : `${u.user}@${u.host}` });
    if (!(await confirmDialog({ title: t.dlgDropUser, message: `${message}\n\n${dropUserSql(dbType, u.user, u.host)}`, danger: true }))) return;
    setWorking(true);
    try {
      await dropUser(conn, u.user, u.host);
      await load();
    } catch (e) {
      setError(`${who}: ${serverErrorText(e)}`);
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="um" data-testid="user-management">
      <div className="pm-toolbar">
        <button className="btn btn-default" data-testid="um-new" onClick={() => setForm(!form)}>
          + {t.userMgmtNewUser}
        </button>
        <button className="btn btn-default" onClick={() => openPrivileges()}>
          <Icon name="key" /> {t.privMgrTitle}
        </button>
        <button className="btn btn-default" disabled={loading} onClick={() => void load()}>
          ⟳
        </button>
      </div>
      {form && (
        <div className="um-form">
          <input className="input" data-testid="um-name" placeholder={t.connMgrUsername} value={name} onChange={(e) => setName(e.target.value)} />
          {!pg && <input className="input" data-testid="um-host" placeholder="%" value={host} onChange={(e) => setHost(e.target.value)} />}
          <input className="input" type="password" data-testid="um-password" placeholder={t.connMgrPassword} value={password} onChange={(e) => setPassword(e.target.value)} />
          <button className="btn btn-primary" data-testid="um-create" disabled={working || name.trim() === ""} onClick={() => void create()}>
            ✓ {t.userMgmtCreateUser}
          </button>
          <button className="btn btn-default" onClick={() => setForm(false)}>
            {t.cancel}
          </button>
          {name.trim() !== "" && (
            <code className="um-sql" data-testid="um-sql">
              {createUserSql(dbType, name.trim(), newUserHost(dbType, host), password !== "")}
            </code>
          )}
        </div>
      )}
      {error && (
        <div className="pm-error" data-testid="um-error">
          <pre>{error}</pre>
          <button className="btn btn-default" onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}
      {loading && users.length === 0 ? (
        <div className="pm-muted pm-empty">⟳ {t.loadingData}</div>
      ) : users.length === 0 ? (
        <div className="pm-muted pm-empty">{t.umNoUsers}</div>
      ) : (
        <table className="um-table">
          <thead>
            <tr>
              <th>{t.userMgmtUsername}</th>
              {!pg && <th>{t.userMgmtHost}</th>}
              <th>{pg ? t.privMgrRoleAttributes : t.userMgmtPlugin}</th>
              <th>{t.umActions}</th>
            </tr>
          </thead>
          <tbody>
            {users.map((u) => (
              <tr key={`${u.user}\0${u.host}`} data-testid="um-row" data-user={u.user}>
                <td>{u.user || t.userMgmtAnonymous}</td>
                {!pg && <td>{u.host}</td>}
                <td className="pm-muted">{u.plugin || (pg ? "—" : t.userMgmtDefaultPlugin)}</td>
                <td>
                  <button className="btn btn-default" data-testid="um-privileges" onClick={() => openPrivileges(userKey(u.user, u.host))}>
                    <Icon name="key" /> {t.userMgmtPrivileges}
                  </button>{" "}
                  <button className="btn btn-danger" data-testid="um-drop" disabled={working} onClick={() => void drop(u)}>
                    <Icon name="delete" /> {t.drop}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
