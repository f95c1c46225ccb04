import { useId } from "react";

export function AppLogo({ size }: { size: number }) {
  const uid = useId().replace(/:/g, "");
  const bg = `bg${uid}`;
  const accent = `ac${uid}`;
  const top = `tp${uid}`;
  const r = Math.min(50, 0.9 * size);
  return (
    <svg width={size} height={size} viewBox="0 0 100 100" aria-label="QuorSQL">
      <defs>
        <linearGradient id={bg} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#161b22" />
          <stop offset="1" stopColor="#0d1117" />
        </linearGradient>
        <linearGradient id={accent} x1="0" y1="0" x2="1" y2="0">
          <stop offset="0" stopColor="#1f6feb" />
          <stop offset="1" stopColor="#388bfd" />
        </linearGradient>
        <linearGradient id={top} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#58a6ff" />
          <stop offset="1" stopColor="#1f6feb" />
        </linearGradient>
      </defs>
      <rect x="1" y="1" width="98" height="98" rx={r} fill={`url(#${bg})`} stroke="#30363d" strokeWidth="1.5" />
      <path d="M28 40v28M72 40v28" stroke={`url(#${accent})`} strokeWidth="3" fill="none" />
      <path d="M28 68a22 7 0 0 0 44 0" stroke={`url(#${accent})`} strokeWidth="3" fill="none" />
      <ellipse cx="50" cy="54" rx="22" ry="7" stroke="#30363d" strokeWidth="2" strokeDasharray="3 3" fill="none" />
      <ellipse cx="50" cy="40" rx="22" ry="7" stroke={`url(#${top})`} strokeWidth="3" fill="none" />
      <ellipse cx="50" cy="40" rx="12" ry="3.5" stroke="#58a6ff" strokeOpacity="0.4" strokeWidth="1.5" fill="none" />
      <path d="M54 14 40 38h9l-4 18 15-26h-9z" fill={`url(#${top})`} />
    </svg>
  );
}
