// Counts, figures, durations, a log line's clock and the order of
// completions are written from our own tables (texts/format.ts,
// texts/plural.ts, the editor's comparison): each of these calls loads the
// locale's ICU data into the window, about a megabyte the first time. The
// tables themselves still hand Intl what they do not hold, so the rule's
// `allow` option lists the files (regular expressions over the path) where
// the calls may stand.

import { allowOption, allowedHere } from "./allowed-files.js";

const INTL_LOADERS = new Set(["NumberFormat", "PluralRules"]);
const METHOD_LOADERS = new Set(["localeCompare", "toLocaleString", "toLocaleTimeString"]);

function intlMember(node) {
  return (
    node.type === "MemberExpression" &&
    !node.computed &&
    node.object.type === "Identifier" &&
    node.object.name === "Intl" &&
    INTL_LOADERS.has(node.property.name)
  );
}

export default {
  meta: {
    type: "problem",
    docs: { description: "Keep ICU locale data out of counts, times and completions" },
    schema: [allowOption],
    messages: {
      locale: "{{what}} loads the locale's ICU data: write counts and times with texts/format.ts or texts/plural.ts, and order names with a comparison of our own.",
    },
  },
  create(context) {
    if (allowedHere(context)) return {};
    const intl = (node) => {
      if (intlMember(node.callee)) context.report({ node, messageId: "locale", data: { what: `Intl.${node.callee.property.name}` } });
    };
    return {
      NewExpression: intl,
      CallExpression(node) {
        intl(node);
        const callee = node.callee;
        if (callee.type === "MemberExpression" && !callee.computed && METHOD_LOADERS.has(callee.property.name))
          context.report({ node, messageId: "locale", data: { what: callee.property.name } });
      },
    };
  },
};
