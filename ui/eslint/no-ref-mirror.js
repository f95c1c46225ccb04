// A component (or hook) that copies a value into its like-named ref while it
// renders (`fooRef.current = foo`) so that handlers read the newest value is
// what useLatest and useStableCallback in shell/hooks are for: one place that
// keeps the write in render, where a handler run in the same render sees it.
const component = /^[A-Z]/;
const hook = /^use[A-Z0-9]/;

// The name a function is known by: its own, or the variable it is assigned to,
// also through a wrapper such as memo(...) or forwardRef(...).
function nameOf(fn) {
  if (fn.id) return fn.id.name;
  let node = fn.parent;
  while (node && node.type === "CallExpression") node = node.parent;
  if (node && node.type === "VariableDeclarator" && node.id.type === "Identifier") return node.id.name;
  return null;
}

function enclosingFunction(node) {
  for (let n = node.parent; n; n = n.parent) {
    if (n.type === "FunctionDeclaration" || n.type === "FunctionExpression" || n.type === "ArrowFunctionExpression") return n;
  }
  return null;
}

// `x` or `props.x` / `p.x`: the name a value goes by.
function valueName(node) {
  if (node.type === "Identifier") return node.name;
  if (node.type === "MemberExpression" && !node.computed && node.property.type === "Identifier") return node.property.name;
  return null;
}

export default {
  meta: {
    type: "problem",
    docs: { description: "Refuse a hand-written ref mirror (`xRef.current = x`) in a component's body" },
    schema: [],
    messages: {
      mirror: "`{{ref}}.current = {{value}}` mirrors a value by hand: use useLatest (or useStableCallback for a function) from shell/hooks.",
    },
  },
  create(context) {
    return {
      AssignmentExpression(node) {
        if (node.operator !== "=") return;
        const target = node.left;
        if (target.type !== "MemberExpression" || target.computed || target.property.type !== "Identifier" || target.property.name !== "current") return;
        if (target.object.type !== "Identifier") return;
        const ref = target.object.name;
        const value = valueName(node.right);
        if (!value || ref !== `${value}Ref`) return;
        const fn = enclosingFunction(node);
        const name = fn && nameOf(fn);
        if (!name || !(component.test(name) || hook.test(name))) return;
        context.report({ node, messageId: "mirror", data: { ref, value: context.sourceCode.getText(node.right) } });
      },
    };
  },
};
