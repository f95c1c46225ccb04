// The `allow` option of the rules that hold for the whole interface but a
// few files: regular expressions over the file's path (forward slashes).
export const allowOption = {
  type: "object",
  properties: { allow: { type: "array", items: { type: "string" } } },
  additionalProperties: false,
};

export function allowedHere(context) {
  const file = context.filename.replaceAll("\\", "/");
  return (context.options[0]?.allow ?? []).some((p) => new RegExp(p, "u").test(file));
}
