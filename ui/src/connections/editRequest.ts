// A profile another screen asked to edit: the connection manager opens its
// editor when it is next drawn. One request at a time; taking it clears it.
let pending: string | null = null;

export function requestEdit(connectionId: string): void {
  pending = connectionId;
}

export function takeEditRequest(): string | null {
  const id = pending;
  pending = null;
  return id;
}
