// Links meant for another window (target "_blank", or Ctrl/Shift held)
// open in the desktop's own programs instead of inside the app window.
import { openUrl } from "./api/shell";

const EXTERNAL_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

export { openUrl };

export interface LinkClick {
  button: number;
  defaultPrevented: boolean;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  href: string | null;
  target: string;
}

// The address to hand to the opener for this click, or null to leave the
// click to the page.
export function externalLinkTarget(click: LinkClick, base: string): string | null {
  if (click.button !== 0 || click.defaultPrevented || click.metaKey || click.altKey) return null;
  if (!click.href) return null;
  if (click.target !== "_blank" && !click.ctrlKey && !click.shiftKey) return null;
  let url: URL;
  try {
    url = new URL(click.href, base);
  } catch {
    return null;
  }
  return EXTERNAL_SCHEMES.includes(url.protocol) ? url.href : null;
}

export function installLinkHandler(doc: Document): () => void {
  const onClick = (ev: MouseEvent) => {
    const el = ev.target instanceof Element ? ev.target.closest("a") : null;
    if (!el) return;
    const target = externalLinkTarget(
      {
        button: ev.button,
        defaultPrevented: ev.defaultPrevented,
        metaKey: ev.metaKey,
        altKey: ev.altKey,
        ctrlKey: ev.ctrlKey,
        shiftKey: ev.shiftKey,
        href: el.getAttribute("href"),
        target: el.target,
      },
      doc.baseURI,
    );
    if (!target) return;
    ev.preventDefault();
    openUrl(target).catch((e) => console.error("[opener]", e));
  };
  doc.addEventListener("click", onClick);
  return () => doc.removeEventListener("click", onClick);
}
