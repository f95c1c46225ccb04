import { useEffect, useState } from "react";
import { useEscapeClose } from "./useEscapeClose";
import { getAppVersion } from "../api/shell";
import { openHelpLink } from "../opener";
import { useTexts } from "../texts";
import { SITE_URL } from "./links";

export function AboutDialog({ onClose }: { onClose(): void }) {
  useEscapeClose(true, onClose);
  const t = useTexts();
  const [version, setVersion] = useState<{ version: string; build: string } | null>(null);
  const [logoOk, setLogoOk] = useState(true);
  useEffect(() => {
    getAppVersion().then(setVersion, () => {});
  }, []);
  return (
    <div className="modal-backdrop" style={{ zIndex: 10000 }} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="modal-box" style={{ width: 760, maxWidth: "95vw" }} data-testid="about-dialog">
        <div className="modal-head">
          <span>{t.aboutTitle}</span>
          <button className="modal-x" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="modal-body">
          {logoOk && <img src="/favicon.svg" alt="" style={{ height: 64, alignSelf: "flex-start" }} onError={() => setLogoOk(false)} />}
          <div style={{ fontSize: 20, fontWeight: 700 }}>
            Quor<span style={{ color: "var(--accent)" }}>SQL</span>
          </div>
          {version && (
            <div data-testid="about-version">
              {t.aboutVersion}: <b>{version.version}</b>
              <span style={{ marginLeft: 12 }}>
                {t.aboutBuild}: <b>{version.build}</b>
              </span>
            </div>
          )}
          {t.aboutText.split(/\n\s*\n/).map((p, i) => (
            <p key={i}>{p}</p>
          ))}
        </div>
        <div className="modal-foot">
          <button className="btn btn-default" onClick={() => void openHelpLink(SITE_URL).catch((e) => console.error("[opener]", e))}>
            {SITE_URL.replace(/^https:\/\//, "")}
          </button>
          <button className="btn btn-default" onClick={onClose}>
            {t.close}
          </button>
        </div>
      </div>
    </div>
  );
}
