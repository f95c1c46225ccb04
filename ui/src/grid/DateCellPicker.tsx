// Calendar under a date cell's editor. Picking a day keeps the time part the
// text already has; the text goes back to the input, not yet recorded.
import { useEffect, useRef, useState } from "react";
import { monthGrid, pickDate } from "./rules";
import { intlLocale } from "../texts/format";
import "./grid.css";

export interface DateCellPickerProps {
  anchor: HTMLElement;
  text: string;
  colType: string;
  lang: string;
  onPick(text: string): void;
  onClose(): void;
}

const W = 232;
const H = 262;

export function DateCellPicker(p: DateCellPickerProps) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(p.text);
  const now = new Date();
  const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
  const [view, setView] = useState(() => (m ? { y: Number(m[1]), mo: Number(m[2]) - 1 } : { y: now.getFullYear(), mo: now.getMonth() }));
  const ref = useRef<HTMLDivElement>(null);
  const selected = m ? m[0] : null;

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = p.anchor.getBoundingClientRect();
    el.style.left = `${Math.max(4, Math.min(r.right - W, window.innerWidth - W - 4))}px`;
    el.style.top = `${r.bottom + H + 4 <= window.innerHeight ? r.bottom + 2 : Math.max(4, r.top - H - 2)}px`;
  });
  useEffect(() => {
    const onScroll = (e: Event) => {
      if (!ref.current?.contains(e.target as Node)) p.onClose();
    };
    const onResize = () => p.onClose();
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
    };
  });

  const shift = (months: number) => {
    const d = new Date(Date.UTC(view.y, view.mo + months, 1));
    setView({ y: d.getUTCFullYear(), mo: d.getUTCMonth() });
  };
  const title = new Date(Date.UTC(view.y, view.mo, 1)).toLocaleDateString(intlLocale(p.lang), { month: "long", year: "numeric", timeZone: "UTC" });
  const weekdays = monthGrid(2024, 0).slice(0, 7).map((d) => new Date(`${d}T00:00:00Z`).toLocaleDateString(intlLocale(p.lang), { weekday: "short", timeZone: "UTC" }));
  let todayWord = "Today";
  try {
    const w = new Intl.RelativeTimeFormat(intlLocale(p.lang), { numeric: "auto" }).format(0, "day");
    if (w) todayWord = w.charAt(0).toUpperCase() + w.slice(1);
  } catch {
    // keep the English word
  }
  const pick = (day: string) => p.onPick(pickDate(p.text, day, p.colType));
  const month = `${view.y}-${String(view.mo + 1).padStart(2, "0")}`;

  return (
    <div id="quor-date-cell-picker" className="date-picker" ref={ref} onMouseDown={(e) => e.preventDefault()}>
      <div className="date-picker-head">
        <button title="-1y" onClick={() => shift(-12)}>«</button>
        <button onClick={() => shift(-1)}>‹</button>
        <span className="date-picker-title">{title.charAt(0).toUpperCase() + title.slice(1)}</span>
        <button onClick={() => shift(1)}>›</button>
        <button title="+1y" onClick={() => shift(12)}>»</button>
      </div>
      <div className="date-picker-grid">
        {weekdays.map((w) => <span key={w} className="date-picker-wd">{w}</span>)}
        {monthGrid(view.y, view.mo).map((d) => (
          <button
            key={d}
            data-day={d}
            className={`date-picker-day${d.startsWith(month) ? "" : " date-picker-other"}${d === selected ? " date-picker-selected" : ""}${d === today ? " date-picker-today" : ""}`}
            onClick={() => pick(d)}
          >
            {Number(d.slice(8))}
          </button>
        ))}
      </div>
      <button className="date-picker-todaybtn" onClick={() => pick(today)}>{todayWord}</button>
    </div>
  );
}
