// The grid's right-click menus: one for rows, one for a column header. The
// menu key or Shift+F10 opens them too (`byKey`), and their keys move as
// menuNav.ts says; each entry's `data-menu-path` is its place in the menu.
import { useEffect, useRef, useState } from "react";
import type { Texts } from "../texts";
import { Icon } from "../shell/Icon";
import { useOutsideClick } from "../shell/hooks/useOutsideClick";
import type { MenuPath, NavEntry } from "../shell/menuNav";
import { useMenuNav } from "../shell/useMenuNav";
import "./grid.css";

interface KeyedMenu {
  byKey: boolean;
  // Escape (`back`: the keys go back to the grid) or Tab.
  onClose(back: boolean): void;
}

// The keys of a menu drawn from `nav`: the chosen entry is pressed as a click presses it.
function useGridMenuKeys(ref: React.RefObject<HTMLDivElement | null>, nav: NavEntry[], p: KeyedMenu, path: MenuPath, setPath: (p: MenuPath) => void) {
  useMenuNav({
    open: true,
    byKey: p.byKey,
    root: () => ref.current,
    nav: () => nav,
    path,
    setPath,
    choose: (at) => {
      ref.current?.querySelector<HTMLElement>(`[data-menu-path="${at.join(".")}"]`)?.click();
      if (p.byKey) p.onClose(true);
    },
    close: p.onClose,
  });
}

// Kept inside the window; positions are set from script, never inline styles.
export function placeMenu(el: HTMLElement | null, x: number, y: number, w: number, h: number) {
  if (!el) return;
  el.style.left = `${Math.max(0, x + w > window.innerWidth ? window.innerWidth - w - 4 : x)}px`;
  el.style.top = `${Math.max(0, y + h > window.innerHeight ? window.innerHeight - h - 4 : y)}px`;
}

export interface RowMenuActions {
  copyRow(): void;
  copyInsert(withPk: boolean): void;
  copyUpdate(): void;
  copyTsv(header: boolean): void;
  copyCell(): void;
  insertCopied(): void;
  pasteCopied(): void;
  setNull(): void;
  deleteRows(): void;
  insertRow(): void;
  paste(): void;
  close(): void;
}

export function RowContextMenu(p: KeyedMenu & { t: Texts; x: number; y: number; count: number; hasCopied: boolean; actions: RowMenuActions }) {
  const { t, actions: a } = p;
  const single = p.count === 1;
  const n = single ? "" : ` (${p.count})`;
  const [hovered, setSub] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const subRef = useRef<HTMLDivElement>(null);
  const [path, setPath] = useState<MenuPath>([]);
  // The entries in the order drawn, the separators among them.
  const copyAs: NavEntry[] = [{ usable: true }, { usable: true }, { usable: true }, { usable: false }, { usable: true }, { usable: true }];
  const order = [
    ...(single ? ["insertAbove", "insertBelow", "-"] : []),
    "copyRow",
    "copyAs",
    ...(single ? ["copyCell"] : []),
    "paste",
    ...(single && p.hasCopied ? ["insertCopied", "pasteCopied"] : []),
    ...(single ? ["-", "setNull"] : []),
    "-",
    "deleteRows",
  ];
  const nav: NavEntry[] = order.map((k) => (k === "-" ? { usable: false } : k === "copyAs" ? { usable: true, sub: copyAs } : { usable: true }));
  const at = (k: string) => String(order.indexOf(k));
  const sub = hovered || (path.length > 1 && path[0] === order.indexOf("copyAs"));
  useGridMenuKeys(ref, nav, p, path, setPath);
  useEffect(() => placeMenu(ref.current, p.x, p.y, 240, 60 + 190 + (p.hasCopied ? 80 : 0)), [p.x, p.y, p.hasCopied]);
  // The submenu sits inside the menu's element.
  useOutsideClick([ref], a.close);
  useEffect(() => {
    const menu = ref.current;
    const el = subRef.current;
    if (!sub || !menu || !el) return;
    const r = menu.getBoundingClientRect();
    const right = r.right + 200 <= window.innerWidth;
    el.style.left = `${right ? r.right : Math.max(0, r.left - 200)}px`;
    el.style.top = `${r.top + (single ? 90 : 28)}px`;
  }, [sub, single]);
  return (
    <div className="grid-menu" role="menu" data-testid="grid-row-menu" ref={ref}>
      {single && (
        <>
          <button role="menuitem" tabIndex={-1} data-menu-path={at("insertAbove")} data-testid="grid-insert-above" onClick={a.insertRow}>⬆ {t.ctxInsertAbove}</button>
          <button role="menuitem" tabIndex={-1} data-menu-path={at("insertBelow")} data-testid="grid-insert-below" onClick={a.insertRow}>⬇ {t.ctxInsertBelow}</button>
          <div className="grid-menu-sep" />
        </>
      )}
      <button role="menuitem" tabIndex={-1} data-menu-path={at("copyRow")} data-testid="grid-copy-row" onClick={a.copyRow}><Icon name="copy" /> {t.ctxCopyRow}{n}{single && <span className="grid-menu-key">Ctrl+C</span>}</button>
      <button role="menuitem" tabIndex={-1} aria-haspopup="menu" aria-expanded={sub} data-menu-path={at("copyAs")} data-testid="grid-copy-as" onMouseEnter={() => setSub(true)} onClick={() => setSub(true)}><Icon name="upload" /> {t.ctxCopyAs}{n} <span className="grid-menu-key">▶</span></button>
      {sub && (
        <div className="grid-menu grid-submenu" role="menu" data-testid="grid-copy-as-menu" ref={subRef}>
          <button role="menuitem" tabIndex={-1} data-menu-path={`${at("copyAs")}.0`} data-testid="grid-copy-insert" onClick={() => a.copyInsert(true)}><Icon name="add" /> {t.ctxCopyAsInsert}</button>
          <button role="menuitem" tabIndex={-1} data-menu-path={`${at("copyAs")}.1`} data-testid="grid-copy-insert-nopk" onClick={() => a.copyInsert(false)}><Icon name="add" /> {t.ctxCopyAsInsertNoPk}</button>
          <button role="menuitem" tabIndex={-1} data-menu-path={`${at("copyAs")}.2`} data-testid="grid-copy-update" onClick={a.copyUpdate}><Icon name="file" /> {t.ctxCopyAsUpdate}</button>
          <div className="grid-menu-sep" />
          <button role="menuitem" tabIndex={-1} data-menu-path={`${at("copyAs")}.4`} data-testid="grid-copy-tsv" onClick={() => a.copyTsv(false)}>⇥ {t.ctxCopyAsTsv}</button>
          <button role="menuitem" tabIndex={-1} data-menu-path={`${at("copyAs")}.5`} data-testid="grid-copy-tsv-header" onClick={() => a.copyTsv(true)}>⇥ {t.ctxCopyAsHeaderTsv}</button>
        </div>
      )}
      {single && <button role="menuitem" tabIndex={-1} data-menu-path={at("copyCell")} data-testid="grid-copy-cell" onMouseEnter={() => setSub(false)} onClick={a.copyCell}><Icon name="file" /> {t.ctxCopyCellValue}</button>}
      <button role="menuitem" tabIndex={-1} data-menu-path={at("paste")} data-testid="grid-paste" onMouseEnter={() => setSub(false)} onClick={a.paste}><Icon name="download" /> {t.ctxPaste}<span className="grid-menu-key">Ctrl+V</span></button>
      {single && p.hasCopied && (
        <>
          <button role="menuitem" tabIndex={-1} data-menu-path={at("insertCopied")} data-testid="grid-insert-copied" onClick={a.insertCopied}><Icon name="add" /> {t.ctxInsertCopiedRow}</button>
          <button role="menuitem" tabIndex={-1} data-menu-path={at("pasteCopied")} data-testid="grid-paste-copied" onClick={a.pasteCopied}><Icon name="download" /> {t.ctxPasteCopiedRow}</button>
        </>
      )}
      {single && (
        <>
          <div className="grid-menu-sep" />
          <button role="menuitem" tabIndex={-1} data-menu-path={at("setNull")} data-testid="grid-set-null" onMouseEnter={() => setSub(false)} onClick={a.setNull}>∅ {t.ctxSetNull}</button>
        </>
      )}
      <div className="grid-menu-sep" />
      <button role="menuitem" tabIndex={-1} data-menu-path={at("deleteRows")} className="grid-menu-danger" data-testid="grid-delete-row" onMouseEnter={() => setSub(false)} onClick={a.deleteRows}>
        <Icon name="delete" /> {t.ctxDeleteRow}{n}<span className="grid-menu-key">Del</span>
      </button>
    </div>
  );
}

export interface ColumnMenuActions {
  sort(dir: "ASC" | "DESC"): void;
  clearSort(): void;
  copyData(): void;
  copyList(): void;
  setEmpty(): void;
  setNull(): void;
  close(): void;
}

export function ColumnMenu(p: KeyedMenu & { t: Texts; x: number; y: number; name: string; sorted: boolean; actions: ColumnMenuActions }) {
  const { t, actions: a } = p;
  const ref = useRef<HTMLDivElement>(null);
  const [path, setPath] = useState<MenuPath>([]);
  const order = ["sortAsc", "sortDesc", ...(p.sorted ? ["sortClear"] : []), "-", "copy", "copyList", "-", "setEmpty", "setNull"];
  const at = (k: string) => String(order.indexOf(k));
  useGridMenuKeys(ref, order.map((k) => ({ usable: k !== "-" })), p, path, setPath);
  useEffect(() => placeMenu(ref.current, p.x, p.y, 200, 240), [p.x, p.y]);
  useOutsideClick([ref], a.close);
  return (
    <div className="grid-menu grid-col-menu" role="menu" aria-label={p.name} data-testid="grid-col-menu" ref={ref}>
      <div className="grid-menu-title">{p.name}</div>
      <button role="menuitem" tabIndex={-1} data-menu-path={at("sortAsc")} data-testid="grid-col-sort-asc" onClick={() => a.sort("ASC")}>{t.colSortAsc}</button>
      <button role="menuitem" tabIndex={-1} data-menu-path={at("sortDesc")} data-testid="grid-col-sort-desc" onClick={() => a.sort("DESC")}>{t.colSortDesc}</button>
      {p.sorted && <button role="menuitem" tabIndex={-1} data-menu-path={at("sortClear")} data-testid="grid-col-sort-clear" onClick={a.clearSort}>{t.colSortClear}</button>}
      <div className="grid-menu-sep" />
      <button role="menuitem" tabIndex={-1} data-menu-path={at("copy")} data-testid="grid-col-copy" onClick={a.copyData}>{t.colCopyData}</button>
      <button role="menuitem" tabIndex={-1} data-menu-path={at("copyList")} data-testid="grid-col-copy-list" onClick={a.copyList}>{t.colCopyAsList}</button>
      <div className="grid-menu-sep" />
      <button role="menuitem" tabIndex={-1} data-menu-path={at("setEmpty")} data-testid="grid-col-set-empty" onClick={a.setEmpty}>{t.colSetEmpty}</button>
      <button role="menuitem" tabIndex={-1} data-menu-path={at("setNull")} className="grid-menu-danger" data-testid="grid-col-set-null" onClick={a.setNull}>{t.colSetNull}</button>
    </div>
  );
}
