import { useEffect, useState } from "react";
import { getAppVersion } from "../api/shell";
import { useTexts } from "../texts";
import { AppLogo } from "./AppLogo";

const HOLD_MS = 1800;

export function SplashScreen({ onDone }: { onDone: () => void }) {
  const t = useTexts();
  const [phase, setPhase] = useState<"in" | "hold" | "out">("in");
  const [progress, setProgress] = useState(0);
  // The program's own version; nothing is shown until it answers.
  const [version, setVersion] = useState("");

  useEffect(() => {
    let live = true;
    getAppVersion().then(
      (v) => live && setVersion(v.version),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let frame = 0;
    let outTimer = 0;
    const start = window.setTimeout(() => {
      setPhase("hold");
      const began = performance.now();
      const step = (now: number) => {
        const p = Math.min(1, (now - began) / HOLD_MS);
        setProgress(p);
        if (p < 1) frame = requestAnimationFrame(step);
        else {
          setPhase("out");
          outTimer = window.setTimeout(onDone, 400);
        }
      };
      frame = requestAnimationFrame(step);
    }, 50);
    return () => {
      clearTimeout(start);
      clearTimeout(outTimer);
      cancelAnimationFrame(frame);
    };
  }, [onDone]);

  return (
    <div className={`splash-layer ${phase === "out" ? "out" : ""}`} data-testid="splash">
      <div className="splash-logo">
        <AppLogo size={80} />
      </div>
      <div className="splash-name">QuorSQL</div>
      <div className="splash-caption">{t.splashCaption}</div>
      <div className="splash-track">
        <div className="splash-bar" style={{ width: `${progress * 100}%` }} />
      </div>
      <div className="splash-version">{version && `v${version}`}</div>
    </div>
  );
}
