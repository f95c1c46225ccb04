// Texts by a key held as a plain string (keys built at run time), falling
// back to the key itself like the text table does.
import { useTexts } from "../texts";
import type { Tx } from "./editorRules";

export function useTx(): Tx {
  const t = useTexts() as unknown as Record<string, string>;
  return (k) => t[k] ?? k;
}
