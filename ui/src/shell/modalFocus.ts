// Focus and modal dialogs: Tab and Shift+Tab cycle inside the topmost open
// dialog and never reach the page behind its backdrop; a dialog that opens
// without taking focus gets it; when it closes, focus goes back to the
// control that opened it. One listener for the whole page, so every dialog,
// queued or not, behaves alike without code of its own. Focus moved while a
// key is being delivered spends that key: the Enter that closed a dialog
// never presses the control it returns to.
import { isTabKey, spendKeyInFlight } from "./keys";

export const MODAL_SELECTOR = ".modal-backdrop, .dialog-backdrop, .ts-backdrop";
const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex], [contenteditable='true']";

type Visible = (el: HTMLElement) => boolean;
const laidOut: Visible = (el) => el.getClientRects().length > 0;

// The controls of `root` that Tab stops at, in document order.
export function tabStops(root: Element, visible: Visible = laidOut): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest("[hidden], [inert]") && (el as HTMLInputElement).type !== "hidden" && visible(el),
  );
}

// The stop Tab (or Shift+Tab, `back`) moves to from `current`, wrapping at
// either end. From a control that is no stop (one disabled while its work
// runs, or one outside the list) it goes to the next stop after it in the
// page (the one before it), so a button that was pressed keeps its place.
export function nextStop(stops: HTMLElement[], current: Element | null, back: boolean): HTMLElement | null {
  if (stops.length === 0) return null;
  const at = current ? stops.indexOf(current as HTMLElement) : -1;
  if (at !== -1) return stops[(at + (back ? stops.length - 1 : 1)) % stops.length];
  const first = back ? stops[stops.length - 1] : stops[0];
  if (!current || current === current.ownerDocument?.body) return first;
  const side = back ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
  const beside = stops.filter((s) => (current.compareDocumentPosition(s) & side) !== 0 && !s.contains(current));
  return (back ? beside[beside.length - 1] : beside[0]) ?? first;
}

const zOf = (el: Element) => {
  const z = Number.parseInt(getComputedStyle(el).zIndex, 10);
  return Number.isFinite(z) ? z : 0;
};

// The dialog drawn on top: the highest stacking order, the later one of equals.
export function topModal(doc: Document): HTMLElement | null {
  let top: HTMLElement | null = null;
  let topZ = -Infinity;
  for (const el of Array.from(doc.querySelectorAll<HTMLElement>(MODAL_SELECTOR))) {
    if (el.parentElement?.closest(MODAL_SELECTOR)) continue;
    const z = zOf(el);
    if (z >= topZ) {
      top = el;
      topZ = z;
    }
  }
  return top;
}

// Installs the page's one listener; answers a function that removes it.
export function installModalFocus(doc: Document = document, visible: Visible = laidOut): () => void {
  const win = doc.defaultView ?? window;
  // Each open dialog with the control that had focus before it came.
  let open: { modal: HTMLElement; opener: HTMLElement | null }[] = [];
  // The last few focused controls: a dialog that focuses its own control as
  // it mounts has moved focus before it is seen here.
  let recent: HTMLElement[] = [];

  const onFocusIn = (e: FocusEvent) => {
    if (!(e.target instanceof HTMLElement)) return;
    recent = [e.target, ...recent.filter((el) => el !== e.target)].slice(0, 8);
  };

  const onKey = (e: KeyboardEvent) => {
    // A control that uses Tab itself (an editor's indent) keeps it.
    if (!isTabKey(e) || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    const modal = topModal(doc);
    if (!modal) return;
    // Focus that fell to the page (its control was disabled) goes on from there.
    const active = doc.activeElement;
    const fell = !active || active === doc.body;
    const from = fell && recent[0]?.isConnected && modal.contains(recent[0]) ? recent[0] : active;
    const next = nextStop(tabStops(modal, visible), from, e.shiftKey);
    e.preventDefault();
    next?.focus();
  };

  const update = () => {
    const present = Array.from(doc.querySelectorAll<HTMLElement>(MODAL_SELECTOR)).filter((el) => !el.parentElement?.closest(MODAL_SELECTOR));
    const gone = open.filter((o) => !present.includes(o.modal));
    open = open.filter((o) => present.includes(o.modal));
    for (const el of present) {
      if (open.some((o) => o.modal === el)) continue;
      const opener = recent.find((f) => f.isConnected && !el.contains(f) && f !== doc.body) ?? null;
      open.push({ modal: el, opener });
    }
    const top = topModal(doc);
    const active = doc.activeElement;
    const lost = !active || active === doc.body || !active.isConnected;
    // Focus that fell with a closed dialog goes back to the control that
    // opened it, when that is still there and not behind another dialog.
    if (lost)
      for (let i = gone.length - 1; i >= 0; i--) {
        const opener = gone[i].opener;
        if (opener && opener.isConnected && (!top || top.contains(opener))) {
          opener.focus();
          spendKeyInFlight();
          return;
        }
      }
    if (!top || (active && top.contains(active))) return;
    // A dialog that did not take focus gets it; the page behind keeps none.
    const first = tabStops(top, visible)[0];
    if (first) first.focus();
    else {
      if (!top.hasAttribute("tabindex")) top.tabIndex = -1;
      top.focus();
    }
    spendKeyInFlight();
  };

  // Only changes that add or remove a dialog matter: a grid redraws its
  // rows far more often than a dialog opens.
  const touchesModal = (records: MutationRecord[]) =>
    records.some((r) =>
      [...Array.from(r.addedNodes), ...Array.from(r.removedNodes)].some(
        (n) => n instanceof win.Element && (n.matches(MODAL_SELECTOR) || n.querySelector(MODAL_SELECTOR) !== null),
      ),
    );
  const observer = new win.MutationObserver((records) => {
    if (touchesModal(records)) update();
  });
  observer.observe(doc.body, { childList: true, subtree: true });
  doc.addEventListener("focusin", onFocusIn, true);
  win.addEventListener("keydown", onKey);
  update();
  return () => {
    observer.disconnect();
    doc.removeEventListener("focusin", onFocusIn, true);
    win.removeEventListener("keydown", onKey);
  };
}
