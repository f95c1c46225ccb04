// The linter is part of the build: `npm run build` and `npm test` run it.
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import noLiteralText from "./eslint/no-literal-text.js";
import noLocaleData from "./eslint/no-locale-data.js";
import settingsWriters from "./eslint/settings-writers.js";
import silenceNeedsReason from "./eslint/silence-needs-reason.js";
import noRefMirror from "./eslint/no-ref-mirror.js";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}", "eslint/**/*.js"],
    languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "react-hooks": reactHooks, quorsql: { rules: { "no-literal-text": noLiteralText, "silence-needs-reason": silenceNeedsReason, "no-ref-mirror": noRefMirror, "no-locale-data": noLocaleData, "settings-writers": settingsWriters } } },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      // Screens call the back end through the typed wrappers of src/api/.
      "no-restricted-imports": ["error", { patterns: [{ group: ["**/ipc"], importNames: ["invoke"], message: "Call the command through its typed wrapper in src/api/." }] }],
      // useLiveEffect (shell/hooks/useLiveEffect.ts) takes a list as useEffect does.
      "react-hooks/exhaustive-deps": ["warn", { additionalHooks: "^useLiveEffect$" }],
      "quorsql/silence-needs-reason": "error",
      "quorsql/no-ref-mirror": "error",
      // A cell shows a byte value by its size where its page marks it; the
      // size text is never read back to find out.
      "no-restricted-syntax": [
        "error",
        { selector: "Literal[regex.pattern=/<binary/]", message: "Read the page's byte marks (api/byteMarks), not the size text." },
        { selector: "CallExpression[callee.property.name=/^(startsWith|endsWith|includes|indexOf|match|test)$/] > Literal[value=/<binary/]", message: "Read the page's byte marks (api/byteMarks), not the size text." },
      ],
      // The tables hand Intl what they do not hold; tests compare with it.
      "quorsql/no-locale-data": ["error", { allow: ["/src/texts/", "\\.test\\.tsx?$"] }],
      // The store itself, and tests that set up what they check.
      "quorsql/settings-writers": ["error", { allow: ["/src/settings/SettingsDialog\\.tsx$", "/src/store/appStore\\.ts$", "\\.test\\.tsx?$"] }],
      "quorsql/no-literal-text": [
        "error",
        {
          // Names that read the same in every language.
          allow: [
            // The product.
            "\\bQuor(SQL)?\\b",
            // Units after a number.
            "\\b(ms|px)\\b",
            // Keys as printed on the keyboard.
            "\\b(Ctrl|Alt|Shift|Esc|Enter|Del|Tab)\\b",
            // SQL Server's protocol.
            "\\bNamed Pipes?\\b",
            // Example values in inputs: an SSH login, the start of an API key.
            "^ubuntu$",
            "^sk-\\.\\.\\.$",
          ],
        },
      ],
    },
  },
  {
    // The wrappers themselves.
    files: ["src/api/**/*.ts"],
    rules: { "no-restricted-imports": "off" },
  },
  {
    // Tests write the texts they look for.
    files: ["src/**/*.test.{ts,tsx}", "eslint/**/*.test.js"],
    rules: { "quorsql/no-literal-text": "off", "no-restricted-syntax": "off" },
  },
);
