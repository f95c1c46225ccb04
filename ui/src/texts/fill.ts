// The one way a text's slots are filled. A slot is a name in braces,
// "{table}"; a count's slot is "{n}". Kept apart from index.ts so the
// number forms and the counted texts fill theirs without the store.

export type Slots = Readonly<Record<string, string | number>>;

const SLOT = /\{([a-z]+)\}/g;

// Every slot of `text` that `values` names takes its value; a slot it does
// not name stays as written. One pass, so a value that holds a slot's
// braces is never filled again.
export function fill(text: string, values: Slots): string {
  return text.replace(SLOT, (slot, name: string) => (Object.hasOwn(values, name) ? String(values[name]) : slot));
}

// The names of a text's slots in order of appearance, e.g. ["n", "table"].
export function slotsOf(text: string): string[] {
  return Array.from(text.matchAll(SLOT), (m) => m[1]);
}
