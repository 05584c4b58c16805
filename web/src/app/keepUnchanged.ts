// A reloaded list that keeps the entries that did not change as the very same objects, so that
// views drawn from them (memoised tiles above all) are not drawn again for nothing.

/** The new list with each entry equal to an old one of the same key replaced by the old one;
 *  the old list itself when nothing changed at all. */
export function keepUnchanged<T>(old: readonly T[], next: T[], keyOf: (entry: T) => string): T[] {
  const byKey = new Map(old.map((entry) => [keyOf(entry), entry]));
  let same = old.length === next.length;
  const kept = next.map((entry, index) => {
    const previous = byKey.get(keyOf(entry));
    if (previous !== undefined && JSON.stringify(previous) === JSON.stringify(entry)) {
      if (old[index] !== previous) same = false;
      return previous;
    }
    same = false;
    return entry;
  });
  return same ? (old as T[]) : kept;
}

/** The old set when it holds exactly the same items. */
export function keepSameSet<T>(old: ReadonlySet<T>, next: ReadonlySet<T>): ReadonlySet<T> {
  if (old.size !== next.size) return next;
  for (const item of next) if (!old.has(item)) return next;
  return old;
}

/** The old value when the new one is equal to it in JSON. */
export function keepEqual<T>(old: T, next: T): T {
  return JSON.stringify(old) === JSON.stringify(next) ? old : next;
}
