// What a key press means, the same in every engine that shows the page, and
// the rule that a key acts once. WebKitGTK names Shift+Tab "Unidentified"
// (its code stays "Tab"); the key that closes a dialog must not act again on
// the control focus goes back to; and the menu key or Shift+F10, once a
// screen opened its own menu for it, must not open the engine's menu too.

// The key's name, with the names some engines leave out put back.
export function keyName(e: Pick<KeyboardEvent, "key" | "code" | "keyCode">): string {
  if (e.key === "Unidentified" && (e.code === "Tab" || e.keyCode === 9)) return "Tab";
  return e.key;
}

export const isTabKey = (e: Pick<KeyboardEvent, "key" | "code" | "keyCode">) => keyName(e) === "Tab";

// The keys that ask for the focused thing's menu.
export const isMenuKey = (e: Pick<KeyboardEvent, "key" | "shiftKey" | "ctrlKey" | "altKey" | "metaKey">) =>
  e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey);

// The key press being delivered right now, if any. Set before any handler
// sees it; an event's phase falls to none once its delivery is over.
let inFlight: KeyboardEvent | null = null;

// Spends the key press being delivered: handlers further on (a window
// shortcut, a grid's keys) see it taken, and the engine's own action for it
// (a button pressed by Enter) does not run. Called when the key's work has
// moved the focus, so it would otherwise act a second time where focus went.
export function spendKeyInFlight(): void {
  if (inFlight && inFlight.eventPhase !== Event.NONE && inFlight.cancelable) inFlight.preventDefault();
}

// Installs the page's key guards; answers a function that removes them.
export function installKeyGuards(win: Window = window): () => void {
  let lastMenuKey: KeyboardEvent | null = null;
  const down = (e: KeyboardEvent) => {
    inFlight = e;
    if (isMenuKey(e)) lastMenuKey = e;
  };
  // The menu event that follows a menu key a screen has taken: the screen's
  // menu is open already, so neither the engine's nor a pointer handler's.
  const menu = (e: MouseEvent) => {
    const key = lastMenuKey;
    lastMenuKey = null;
    if (!key || !key.defaultPrevented || e.timeStamp - key.timeStamp > 1000) return;
    e.preventDefault();
    e.stopPropagation();
  };
  // A right click is the pointer's own: its menu event is never swallowed.
  const press = () => {
    lastMenuKey = null;
  };
  win.addEventListener("keydown", down, true);
  win.addEventListener("contextmenu", menu, true);
  win.addEventListener("mousedown", press, true);
  return () => {
    win.removeEventListener("keydown", down, true);
    win.removeEventListener("contextmenu", menu, true);
    win.removeEventListener("mousedown", press, true);
  };
}
