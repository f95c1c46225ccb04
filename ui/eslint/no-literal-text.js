// Words written straight into JSX show one language whatever the user chose:
// a word the user reads comes from the text table. What reads the same in
// every language may stay: symbols and punctuation ("—", "×", "▾", "·"),
// single letters, words in capitals (SQL's words, NULL, PK, SSH), and
// code: samples of JSON or XML, paths, addresses, key chords (a token with a
// digit or one of . / \ : _ + @ inside it). The rule's `allow` option lists
// further names, as regular expressions.

// Attributes whose value the user reads.
const SHOWN_ATTRIBUTES = new Set(["title", "placeholder", "alt", "label", "aria-label", "aria-description"]);

// A code sample as a whole: JSON, XML, an assignment.
const CODE_SAMPLE = /[{}[\]<>=]/u;
// Inside a token: a path, an address, a key chord, a number with its unit.
const CODE_LIKE = /[\p{N}./\\:_+@]/u;
// Quotes, brackets and sentence marks around a word are not part of it.
const EDGES = /^[\s@"'«»„“”‚‘’(·•—–-]+|[\s"'«»„“”‚‘’).,:;!?…—–-]+$/gu;
// A word: two letters or more, not all of them capitals.
const WORD = /^(?=.*\p{Ll})\p{L}{2,}$/u;

function wordsOf(text, allow) {
  if (CODE_SAMPLE.test(text)) return [];
  let rest = text;
  for (const re of allow) rest = rest.replace(re, " ");
  return rest
    .split(/\s+/)
    .map((t) => t.replace(EDGES, ""))
    .filter((t) => !CODE_LIKE.test(t))
    .flatMap((t) => t.split(/[^\p{L}]+/u))
    .filter((t) => WORD.test(t));
}

// The strings an expression can put on the screen as it stands: a literal,
// either branch of a condition, and the fallback of a || or ??.
function shownStrings(node, out = []) {
  if (!node) return out;
  switch (node.type) {
    case "Literal":
      if (typeof node.value === "string") out.push({ node, text: node.value });
      break;
    case "TemplateLiteral":
      // A value in the template reads as a number: `col${i}` is a name, `${n} rows` a word.
      out.push({ node, text: node.quasis.map((q) => q.value.cooked ?? q.value.raw).join("0") });
      break;
    case "ConditionalExpression":
      shownStrings(node.consequent, out);
      shownStrings(node.alternate, out);
      break;
    case "LogicalExpression":
      if (node.operator !== "&&") shownStrings(node.left, out);
      shownStrings(node.right, out);
      break;
    default:
      break;
  }
  return out;
}

const isChild = (node) => node.parent && (node.parent.type === "JSXElement" || node.parent.type === "JSXFragment");

export default {
  meta: {
    type: "problem",
    docs: { description: "Forbid words written into JSX instead of read from the text table" },
    schema: [{ type: "object", properties: { allow: { type: "array", items: { type: "string" } } }, additionalProperties: false }],
    messages: { literal: 'Text "{{text}}" is written into the component: read it from the text table.' },
  },
  create(context) {
    const allow = (context.options[0]?.allow ?? []).map((src) => new RegExp(src, "gu"));
    const hasWord = (text) => wordsOf(text, allow).length > 0;
    const report = (node, text) => context.report({ node, messageId: "literal", data: { text: text.trim().slice(0, 40) } });
    return {
      JSXText(node) {
        if (hasWord(node.value)) report(node, node.value);
      },
      JSXExpressionContainer(node) {
        const inAttribute = node.parent.type === "JSXAttribute";
        if (!isChild(node) && !(inAttribute && isShown(node.parent))) return;
        for (const s of shownStrings(node.expression)) if (hasWord(s.text)) report(s.node, s.text);
      },
      JSXAttribute(node) {
        if (!isShown(node) || node.value?.type !== "Literal") return;
        if (typeof node.value.value === "string" && hasWord(node.value.value)) report(node.value, node.value.value);
      },
    };
  },
};

// On a component of ours a prop such as `label` may be a key or a name; on
// an element of the page it is shown.
function isShown(attr) {
  const element = attr.parent.name;
  const intrinsic = element.type === "JSXIdentifier" && /^[a-z]/.test(element.name);
  return SHOWN_ATTRIBUTES.has(attributeName(attr)) && (intrinsic || attributeName(attr) !== "label");
}

function attributeName(attr) {
  return attr.name.type === "JSXNamespacedName" ? `${attr.name.namespace.name}:${attr.name.name.name}` : attr.name.name;
}
