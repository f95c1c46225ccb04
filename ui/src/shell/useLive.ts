// Kept for the screens that still import the latest-value hook from here.
export { useLatest } from "./hooks/useLatest";
