import type { CSSProperties } from "react";
import { ICON_PATHS, type IconName } from "./icons";

export function Icon(props: { name: IconName; size?: number; className?: string; style?: CSSProperties; title?: string }) {
  const d = ICON_PATHS[props.name];
  const size = props.size ?? 14;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="currentColor"
      className={props.className ? `icon ${props.className}` : "icon"}
      style={props.style}
      aria-hidden={props.title ? undefined : true}
    >
      {props.title && <title>{props.title}</title>}
      <path d={d} />
    </svg>
  );
}
