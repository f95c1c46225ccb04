// Only the settings dialog writes the settings as a whole (its save and its
// reset), so only it can leave them without a language. Everywhere else a
// change names the fields it merges into the settings as they stand: an
// object literal of plain keys, never a spread or a computed object (which
// could carry the language away), never the language itself. The rule's
// `allow` option lists the files (regular expressions over the path) that
// may write the whole.

import { allowOption, allowedHere } from "./allowed-files.js";

function calledName(callee) {
  if (callee.type === "Identifier") return callee.name;
  if (callee.type === "MemberExpression" && !callee.computed && callee.property.type === "Identifier") return callee.property.name;
  return null;
}

function keyName(property) {
  if (property.computed) return null;
  if (property.key.type === "Identifier") return property.key.name;
  if (property.key.type === "Literal") return String(property.key.value);
  return null;
}

export default {
  meta: {
    type: "problem",
    docs: { description: "Only the settings dialog writes the settings whole" },
    schema: [allowOption],
    messages: {
      reset: "Only the settings dialog resets the settings.",
      whole: "Name the fields you change: updateSettings({ field: value }), an object literal of plain keys.",
      language: "Only the settings dialog changes the language.",
    },
  },
  create(context) {
    if (allowedHere(context)) return {};
    return {
      CallExpression(node) {
        const name = calledName(node.callee);
        if (name === "resetSettings") return context.report({ node, messageId: "reset" });
        if (name !== "updateSettings") return;
        const [arg] = node.arguments;
        if (node.arguments.length !== 1 || arg.type !== "ObjectExpression") return context.report({ node, messageId: "whole" });
        for (const p of arg.properties) {
          if (p.type !== "Property") return context.report({ node: p, messageId: "whole" });
          const key = keyName(p);
          if (key === null) return context.report({ node: p, messageId: "whole" });
          if (key === "language") return context.report({ node: p, messageId: "language" });
        }
      },
    };
  },
};
