// Texts of the later key groups, same row layout as written.ts.
import type { TextKey } from "./keys";
import type { Row } from "./written";

export const WRITTEN_B: Partial<Record<TextKey, Row>> = {};
