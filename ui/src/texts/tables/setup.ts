// Tests draw screens in any language at once, as the page does after its
// table has arrived.
import { loadLanguage } from "./loaded";
import { LANGUAGES } from "./written";

await Promise.all(LANGUAGES.map((l) => loadLanguage(l)));
