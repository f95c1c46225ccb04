// A silenced rule says why on its line: `eslint-disable-next-line RULE -- reason`.
// A rule is silenced for a line, never for the rest of a file (a bare
// `eslint-disable` silences this rule as well, so only the named form is caught).
export default {
  meta: {
    type: "problem",
    docs: { description: "Require a reason after `--` on every eslint-disable comment" },
    schema: [],
    messages: {
      reason: "Say why the rule is silenced: add `-- <reason>` to this comment.",
      whole: "Silence a rule on its line (eslint-disable-next-line), not for the rest of the file.",
    },
  },
  create(context) {
    return {
      Program() {
        for (const comment of context.sourceCode.getAllComments()) {
          const text = comment.value.trim();
          const form = /^eslint-disable(-next-line|-line)?\b/.exec(text);
          if (!form) continue;
          if (!form[1]) {
            context.report({ loc: comment.loc, messageId: "whole" });
            continue;
          }
          const reason = text.split(/\s--\s/)[1];
          if (!reason || reason.trim() === "") context.report({ loc: comment.loc, messageId: "reason" });
        }
      },
    };
  },
};
