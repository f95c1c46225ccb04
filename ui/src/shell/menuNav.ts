// The keys of a menu and of a menu bar, as plain data: which entry a key
// focuses, which it chooses, and when the menu closes. The menus' components
// draw the entries and move the focus where these rules say; the rules
// follow the menu and menu bar patterns users' keys expect: arrows move
// (skipping what cannot be chosen) and wrap, Right and Left open and close
// submenus (and move along the bar), Enter and Space choose, Escape steps
// back one level, Tab leaves.

export interface NavEntry {
  usable: boolean;
  // The entries of the submenu it opens.
  sub?: NavEntry[];
}

// The indexes from the top list down to the focused entry; [] when none is.
export type MenuPath = number[];

export type MenuMove =
  | { kind: "focus"; path: MenuPath }
  | { kind: "choose"; path: MenuPath }
  // Closed, focus back where the menu was opened from.
  | { kind: "close" }
  // Closed by Tab: focus moves on as Tab moves it.
  | { kind: "leave" };

// The entry the arrows, Home or End move to among `usable`, from `at`
// (-1: none yet); null when the key moves nothing.
export function focusStep(usable: boolean[], at: number, key: string, back: string, next: string, wrap: boolean): number | null {
  const n = usable.length;
  const find = (from: number, step: number, turns: boolean): number | null => {
    for (let k = 0, i = from; k < n; k++, i += step) {
      if (i < 0 || i >= n) {
        if (!turns) return null;
        i = (i + n) % n;
      }
      if (usable[i]) return i;
    }
    return null;
  };
  let to: number | null;
  if (key === "Home") to = find(0, 1, false);
  else if (key === "End") to = find(n - 1, -1, false);
  else if (key === next) to = find(at < 0 ? 0 : at + 1, 1, wrap);
  else if (key === back) to = find(at < 0 ? n - 1 : at - 1, -1, wrap);
  else return null;
  return to === at ? null : to;
}

const firstUsable = (list: NavEntry[]) => list.findIndex((e) => e.usable);
const opens = (e: NavEntry | undefined) => !!e?.sub && firstUsable(e.sub) >= 0;

function listAt(menu: NavEntry[], parent: MenuPath): NavEntry[] {
  let list = menu;
  for (const i of parent) list = list[i]?.sub ?? [];
  return list;
}

// What `key` does in an open menu whose focus is at `path`; null when the
// menu has no use for the key.
export function menuKey(menu: NavEntry[], path: MenuPath, key: string): MenuMove | null {
  const parent = path.slice(0, -1);
  const list = listAt(menu, parent);
  const at = path.length > 0 ? path[path.length - 1] : -1;
  const entry = at >= 0 ? list[at] : undefined;
  const step = focusStep(
    list.map((e) => e.usable),
    at,
    key,
    "ArrowUp",
    "ArrowDown",
    true,
  );
  if (step !== null) return { kind: "focus", path: [...parent, step] };
  switch (key) {
    case "ArrowUp":
    case "ArrowDown":
    case "Home":
    case "End":
      // Nothing else to go to: the key is the menu's all the same.
      return { kind: "focus", path };
    case "ArrowRight":
      return opens(entry) ? { kind: "focus", path: [...path, firstUsable(entry!.sub!)] } : null;
    case "ArrowLeft":
      return parent.length > 0 ? { kind: "focus", path: parent } : null;
    case "Enter":
    case " ":
      if (opens(entry)) return { kind: "focus", path: [...path, firstUsable(entry!.sub!)] };
      return entry?.usable && !entry.sub ? { kind: "choose", path } : { kind: "focus", path };
    case "Escape":
      return parent.length > 0 ? { kind: "focus", path: parent } : { kind: "close" };
    case "Tab":
      return { kind: "leave" };
    default:
      return null;
  }
}

// A menu bar: which title has focus, whether its menu is open, and where in
// it the focus is.
export interface BarState {
  title: number;
  open: boolean;
  path: MenuPath;
}

export type BarMove =
  | { kind: "state"; state: BarState }
  | { kind: "choose"; menu: number; path: MenuPath }
  // Focus goes back where it was before the bar took it.
  | { kind: "leave" }
  // Tab: the bar's menu closes and focus moves on.
  | { kind: "pass" };

const lastUsable = (list: NavEntry[]) => {
  for (let i = list.length - 1; i >= 0; i--) if (list[i].usable) return i;
  return -1;
};

// Opens the menu of `title` with focus on its first (last) usable entry.
function openAt(menus: NavEntry[][], title: number, last = false): BarState {
  const list = menus[title] ?? [];
  const at = last ? lastUsable(list) : firstUsable(list);
  return { title, open: true, path: at >= 0 ? [at] : [] };
}

export function menuBarKey(menus: NavEntry[][], s: BarState, key: string): BarMove | null {
  const n = menus.length;
  if (n === 0) return null;
  const beside = (d: number) => (s.title + d + n) % n;
  if (!s.open) {
    switch (key) {
      case "ArrowRight":
        return { kind: "state", state: { title: beside(1), open: false, path: [] } };
      case "ArrowLeft":
        return { kind: "state", state: { title: beside(-1), open: false, path: [] } };
      case "Home":
        return { kind: "state", state: { title: 0, open: false, path: [] } };
      case "End":
        return { kind: "state", state: { title: n - 1, open: false, path: [] } };
      case "ArrowDown":
      case "Enter":
      case " ":
        return { kind: "state", state: openAt(menus, s.title) };
      case "ArrowUp":
        return { kind: "state", state: openAt(menus, s.title, true) };
      case "Escape":
        return { kind: "leave" };
      default:
        return null;
    }
  }
  const move = menuKey(menus[s.title] ?? [], s.path, key);
  if (move === null) {
    // Right and Left not taken by a submenu go along the bar, the next menu open.
    if (key === "ArrowRight") return { kind: "state", state: openAt(menus, beside(1)) };
    if (key === "ArrowLeft") return { kind: "state", state: openAt(menus, beside(-1)) };
    return null;
  }
  switch (move.kind) {
    case "focus":
      return { kind: "state", state: { ...s, path: move.path } };
    case "choose":
      return { kind: "choose", menu: s.title, path: move.path };
    case "close":
      return { kind: "state", state: { title: s.title, open: false, path: [] } };
    case "leave":
      return { kind: "pass" };
  }
}
