import { useTexts } from "../texts";
import { SHORTCUT_GROUPS } from "./settingsOptions";
import { useEscapeClose } from "./useEscapeClose";

export function ShortcutsDialog({ onClose }: { onClose(): void }) {
  const t = useTexts();
  useEscapeClose(true, onClose);
  return (
    <div className="modal-backdrop" style={{ zIndex: 10000 }} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-box" style={{ width: 520, maxHeight: "80vh" }} data-testid="shortcuts-dialog">
        <div className="modal-head">
          <span>⌨ {t.shortcutsTitle}</span>
          <button className="modal-x" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="modal-body">
          {SHORTCUT_GROUPS.map((g, gi) => (
            <div key={gi}>
              <div className="shortcut-group">{t[g.group]}</div>
              <table className="shortcut-table">
                <tbody>
                  {g.rows.map(([keys, desc], i) => (
                    <tr key={i}>
                      <td style={{ width: "45%" }}>
                        {keys.map((k) => (
                          <span key={k} className="keycap" translate="no">
                            {k in t ? t[k as keyof typeof t] : k}
                          </span>
                        ))}
                      </td>
                      <td>{t[desc]}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          ))}
        </div>
        <div className="modal-foot">
          <button className="btn btn-default" onClick={onClose}>
            {t.close} (Esc)
          </button>
        </div>
      </div>
    </div>
  );
}
