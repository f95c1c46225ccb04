// Links meant for another window (target "_blank", or Ctrl/Shift held)
// open in the desktop's own programs instead of inside the app window.
import { openUrl, windowMode } from "./api/shell";

const EXTERNAL_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

export { openUrl };

// Whether the page is in the desktop window or in a browser, asked once.
let mode: Promise<"window" | "browser"> | null = null;
let known: "window" | "browser" | null = null;
export function shellMode(): Promise<"window" | "browser"> {
  mode ??= windowMode()
    .catch(() => "browser" as const)
    .then((m) => (known = m));
  return mode;
}

// Help pages: in a browser the page opens them itself, in a tab of its own
// that cannot reach back into this one; the desktop window hands them to
// the desktop's browser.
export async function openHelpLink(url: string, open: typeof window.open = window.open.bind(window)): Promise<void> {
  // Opened before any wait while the click still counts as the user's.
  if (known === "browser") {
    open(url, "_blank", "noopener");
    return;
  }
  if ((await shellMode()) === "browser") open(url, "_blank", "noopener");
  else await openUrl(url);
}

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
  void shellMode();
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
