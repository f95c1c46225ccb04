// The editor's Format: standard SQL with keywords in capitals. The editor
// loads this module on the first Format, so the formatter's grammar (built
// when the module loads) stays out of the page until someone formats; only
// the standard dialect is taken, not the formatter's twenty others.
import { formatDialect, sql } from "sql-formatter";

export const formatSqlText = (text: string): string => formatDialect(text, { dialect: sql, keywordCase: "upper" });
