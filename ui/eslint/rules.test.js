import { RuleTester } from "eslint";
import tseslint from "typescript-eslint";
import { describe, it } from "vitest";
import noLocaleData from "./no-locale-data.js";
import rule from "./no-literal-text.js";
import settingsWriters from "./settings-writers.js";
import silenceNeedsReason from "./silence-needs-reason.js";
import noRefMirror from "./no-ref-mirror.js";

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({ languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } } });
const allow = [{ allow: ["\\bQuor(SQL)?\\b", "\\b(ms|px)\\b"] }];
const literal = (code, options = []) => ({ code, options, errors: [{ messageId: "literal" }] });

tester.run("no-literal-text", rule, {
  valid: [
    "<b>{t.close}</b>",
    "<i>— × ▾ · / ( ) : 1 2 3</i>",
    "<td>NULL</td>",
    "<span>ORDER BY</span>",
    "<span>λ</span>",
    "<kbd>Ctrl+C</kbd>",
    "<input placeholder=\"C:/backups/db.sql\" />",
    "<input placeholder=\"user@localhost\" />",
    "<input placeholder={`col${i + 1}`} />",
    "<pre>{'[{\"id\": 1, \"name\": \"A\"}]'}</pre>",
    "<code>{\"<row><id>1</id></row>\"}</code>",
    "<div className=\"grid-row\" data-testid=\"row-name\" />",
    "<Pane label=\"splitPaneA\" />",
    { code: "<b>QuorSQL · 3 ms</b>", options: allow },
  ],
  invalid: [
    literal("<b>Kopiraj log</b>"),
    literal("<span>Greška:</span>"),
    literal("<code>@naziv</code>"),
    literal("<span>(anonymous)</span>"),
    literal("<b>{\"Save\"}</b>"),
    literal("<b>{busy ? t.saving : \"Save\"}</b>"),
    literal("<b>{name || \"unnamed\"}</b>"),
    literal("<b>{`${n} rows`}</b>"),
    literal("<input placeholder=\"username\" />"),
    literal("<button title=\"Close\" />"),
    literal("<option label=\"Default\" />"),
    literal("<b>QuorSQL — Detached Window</b>", allow),
  ],
});

tester.run("silence-needs-reason", silenceNeedsReason, {
  valid: ["// eslint-disable-next-line no-console -- the one place that logs\nconsole.log(1);", "// a plain comment\nx();"],
  invalid: [
    { code: "// eslint-disable-next-line no-console\nconsole.log(1);", errors: [{ messageId: "reason" }] },
    { code: "x(); // eslint-disable-line no-console --  ", errors: [{ messageId: "reason" }] },
    { code: "/* eslint-disable no-console -- all of it */\nconsole.log(1);", errors: [{ messageId: "whole" }] },
  ],
});

const texts = [{ allow: ["/src/texts/"] }];
const locale = (code, filename = "/ui/src/grid/Pager.tsx") => ({ code, filename, options: texts, errors: [{ messageId: "locale" }] });
tester.run("no-locale-data", noLocaleData, {
  valid: [
    { code: "formatNumber(n, undefined, lang);", filename: "/ui/src/grid/Pager.tsx", options: texts },
    { code: "const f = new Intl.NumberFormat(tag, options);", filename: "/ui/src/texts/format.ts", options: texts },
    { code: "new Intl.Collator(undefined, { numeric: true }).compare(a, b);", filename: "/ui/src/grid/rules.ts", options: texts },
    { code: "compareCompletionLabels(a.label, b.label);", filename: "/ui/src/editor/rules.ts", options: texts },
    { code: "x[\"localeCompare\"] = 1;", filename: "/ui/src/editor/rules.ts", options: texts },
  ],
  invalid: [
    locale("new Intl.NumberFormat(locale).format(n);"),
    locale("Intl.NumberFormat(locale).format(n);"),
    locale("const r = new Intl.PluralRules(lang);"),
    locale("labels.sort((a, b) => a.localeCompare(b));", "/ui/src/editor/completions.ts"),
    locale("line.at = new Date(t).toLocaleTimeString();", "/ui/src/shell/log.tsx"),
    locale("return n.toLocaleString(locale, { maximumFractionDigits: 6 });", "/ui/src/grid/rules.ts"),
    locale("new Intl.NumberFormat(tag);", "/ui/src/textsmore/format.ts"),
  ],
});

const dialog = [{ allow: ["/src/settings/SettingsDialog\\.tsx$"] }];
const elsewhere = "/ui/src/app/Workspace.tsx";
const writes = (code, messageId) => ({ code, filename: elsewhere, options: dialog, errors: [{ messageId }] });
tester.run("settings-writers", settingsWriters, {
  valid: [
    { code: "store().updateSettings({ sidebarWidth: last });", filename: elsewhere, options: dialog },
    { code: "s.updateSettings({ compactView: s.settings.compactView !== true, \"fontSize\": 13 });", filename: elsewhere, options: dialog },
    { code: "useAppStore.getState().updateSettings(changedSettings(base, draft));", filename: "/ui/src/settings/SettingsDialog.tsx", options: dialog },
    { code: "useAppStore.getState().resetSettings();", filename: "/ui/src/settings/SettingsDialog.tsx", options: dialog },
  ],
  invalid: [
    writes("useAppStore.getState().resetSettings();", "reset"),
    writes("store().updateSettings(changedSettings(base, draft));", "whole"),
    writes("store().updateSettings(next);", "whole"),
    writes("store().updateSettings({ ...s.settings, compactView: true });", "whole"),
    writes("store().updateSettings({ [field]: value });", "whole"),
    writes("updateSettings({ language: lang });", "language"),
    writes("store().updateSettings({ \"language\": undefined });", "language"),
  ],
});

const mirror = (code) => ({ code, errors: [{ messageId: "mirror" }] });

tester.run("no-ref-mirror", noRefMirror, {
  valid: [
    // Written in a handler or an effect, not while rendering.
    "function Tab() { const textRef = useRef(text); useEffect(() => { textRef.current = text; }); }",
    "function Tab() { const onKey = () => { textRef.current = text; }; }",
    // Another value, or a ref not named after the value.
    "function Tab() { textRef.current = other; }",
    "function Tab() { latest.current = { code, running }; }",
    "function Tab() { textRef.current = null; }",
    // Not a component or a hook.
    "function save() { textRef.current = text; }",
    "const apply = () => { textRef.current = text; };",
    // The hook that keeps the mirror.
    "function useLatest(value) { const ref = useRef(value); ref.current = value; return ref; }",
  ],
  invalid: [
    mirror("function SqlTab() { const textRef = useRef(text); textRef.current = text; }"),
    mirror("const Grid = () => { reloadRef.current = reload; return null; };"),
    mirror("const Row = memo(function (p) { onClickRef.current = p.onClick; return null; });"),
    mirror("const Row = memo((props) => { if (props.live) onClickRef.current = props.onClick; return null; });"),
    mirror("function useTableData(reload) { reloadRef.current = reload; }"),
  ],
});
