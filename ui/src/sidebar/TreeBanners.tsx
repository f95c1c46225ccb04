// The panel's banners over the tree: the last failure (with its connection,
// which the banner can close), a success, the warnings and the busy mark.
import { useEffect, useState } from "react";
import { Icon } from "../shell/Icon";
import type { TreeFailure } from "./useTreeLoader";

const SUCCESS_BANNER_MS = 10000;

export type SuccessSay = (tx: (key: string) => string) => string;

export function useTreeBanners() {
  const [error, setError] = useState<TreeFailure | null>(null);
  const [success, setSuccess] = useState<{ say: SuccessSay } | null>(null);
  // A success is news for a while, not for the rest of the session.
  useEffect(() => {
    if (!success) return;
    const timer = setTimeout(() => setSuccess(null), SUCCESS_BANNER_MS);
    return () => clearTimeout(timer);
  }, [success]);
  // Kept until closed: a warning is not news that may pass unread.
  const [warnings, setWarnings] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  return { error, setError, success, setSuccess, warnings, setWarnings, busy, setBusy };
}

export type TreeBannerState = ReturnType<typeof useTreeBanners>;

export function TreeBanners(p: { banners: TreeBannerState; tx(key: string): string; onCloseConn(connId: string): void }) {
  const { error, setError, success, setSuccess, warnings, setWarnings, busy } = p.banners;
  const tx = p.tx;
  return (
    <>
      {error && (
        <div className="tree-banner error" data-testid="tree-error">
          {error.conn && (
            <div className="row">
              <b>{error.conn.name}</b>
              <button
                className="btn btn-default small"
                title={tx("ctxCloseConn")}
                onClick={() => {
                  p.onCloseConn(error.conn!.id);
                  setError(null);
                }}
              >
                {tx("close")}
              </button>
            </div>
          )}
          <span className="tree-banner-text">{error.text}</span>
          <button className="tree-btn" title={tx("close")} aria-label={tx("close")} onClick={() => setError(null)}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {success && (
        <div className="tree-banner ok" data-testid="tree-ok">
          <span className="tree-banner-text">{success.say(tx)}</span>
          <button className="tree-btn" title={tx("close")} aria-label={tx("close")} onClick={() => setSuccess(null)}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {warnings.length > 0 && (
        <div className="tree-banner warn" data-testid="tree-warnings">
          <span className="tree-banner-text">{warnings.map((w) => `⚠ ${w}`).join("\n")}</span>
          <button className="tree-btn" title={tx("close")} aria-label={tx("close")} onClick={() => setWarnings([])}>
            <Icon name="close" />
          </button>
        </div>
      )}
      {busy && (
        <div className="tree-banner busy">
          <Icon name="loader" className="icon-spin" /> {tx("workingNote")}
        </div>
      )}
    </>
  );
}
