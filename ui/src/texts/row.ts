// The row type of the text table: one text per language, in the order of
// LANGUAGES in tables/written.ts (bs, hr, sl, en, it, de, fr). A row always carries all seven.
export type Row = readonly [string, string, string, string, string, string, string];
