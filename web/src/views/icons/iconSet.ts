// The icon set, loaded once after the page's first script: views draw a blank in an icon's
// place until it is there and are drawn again when it arrives.
import { useEffect, useSyncExternalStore } from 'react';
import type { IconSet } from './lucideSet';

let loaded: IconSet | null = null;
let loading: Promise<IconSet> | null = null;
const waiting = new Set<() => void>();

/** Loads the icon set (once); resolves when it is there. */
export function loadIconSet(): Promise<IconSet> {
  loading ??= import('./lucideSet').then(({ buildIconSet }) => {
    loaded = buildIconSet();
    for (const wake of waiting) wake();
    return loaded;
  });
  return loading;
}

/** The icon set when it has loaded, else null. */
export function iconSet(): IconSet | null {
  return loaded;
}

function subscribe(wake: () => void): () => void {
  waiting.add(wake);
  return () => waiting.delete(wake);
}

/** The icon set for a component: null until it has loaded, which draws the component again. */
export function useIconSet(): IconSet | null {
  const set = useSyncExternalStore(subscribe, iconSet, iconSet);
  useEffect(() => {
    if (set === null) void loadIconSet();
  }, [set]);
  return set;
}
