import { useEffect } from "react";

// Escape closes a modal dialog while `enabled` (no work of its own running).
// A queued confirmation above it takes the key first: it stops the event
// before it reaches the window.
export function useEscapeClose(enabled: boolean, onClose: () => void): void {
  useEffect(() => {
    if (!enabled) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [enabled, onClose]);
}
