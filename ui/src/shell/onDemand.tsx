// Components whose code loads on their first drawing, as a chunk of its
// own: the screens and dialogs a session never opens stay out of the page,
// and out of its memory, until they are opened. Nothing is drawn while the
// chunk loads (from the program itself, so for a moment only).
import { type ComponentType, lazy, Suspense } from "react";

export function onDemand<P extends object>(what: string, load: () => Promise<ComponentType<P> | undefined>): ComponentType<P> {
  const Loaded = lazy(async () => {
    const component = await load();
    if (!component) throw new Error(`${what}: its module has no such component`);
    return { default: component };
  });
  const Shown = (props: P) => (
    <Suspense fallback={null}>
      <Loaded {...props} />
    </Suspense>
  );
  Shown.displayName = what;
  return Shown;
}
