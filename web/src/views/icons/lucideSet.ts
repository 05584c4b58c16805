// The whole installed Lucide icon set, loaded apart from the page's first script (it is most of
// the page's weight): every icon under its current and alias component names, and its list of
// kebab-case names.
import * as lucide from 'lucide-react';
import { icons, type LucideIcon } from 'lucide-react';

export interface IconSet {
  /** Every export of the set that is an icon, by component name ("RefreshCw", alias or not). */
  byComponentName: ReadonlyMap<string, LucideIcon>;
  /** Every icon once, under its kebab-case name, in character-code order. */
  names: readonly string[];
}

const BARE_NAME = /^[a-z0-9-]+$/;

// Lucide's own kebab-case name of an icon lives in the icon data that its component hands to the
// base Icon; reading it keeps names exact where digits cannot be split back by a rule
// ("arrow-down-0-1" beside "clock-10"). The rule below is the fallback should that ever change.
function ownName(icon: unknown): string | null {
  try {
    const render = (icon as { render?: (props: object, ref: null) => unknown }).render;
    const element = render?.({}, null) as { props?: { icon?: { name?: unknown } } } | undefined;
    const name = element?.props?.icon?.name;
    return typeof name === 'string' && BARE_NAME.test(name) ? name : null;
  } catch {
    return null;
  }
}

function kebabName(pascal: string): string {
  return (pascal.match(/\d+[xX]\d+|\d+[a-z]*|[A-Z]?[a-z]+|[A-Z]/g) ?? []).join('-').toLowerCase();
}

export function buildIconSet(): IconSet {
  const iconComponents = new Set<unknown>(Object.values(icons));
  // A Map, so that no value can reach a property of Object.prototype or a non-icon export.
  const byComponentName = new Map<string, LucideIcon>(
    Object.entries(lucide).filter((entry): entry is [string, LucideIcon] =>
      iconComponents.has(entry[1]),
    ),
  );
  const names = new Set(
    Object.entries(icons).map(([pascal, icon]) => ownName(icon) ?? kebabName(pascal)),
  );
  return {
    byComponentName,
    names: [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)),
  };
}
