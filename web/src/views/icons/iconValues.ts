// What the page accepts as an icon value and how it becomes a Lucide icon: "lucide:<name>", a bare
// kebab-case name, an image address, a "res:" bundle file, or anything else (the circle). Also the
// curated catalogue of the icon picker, the full list of the installed icon set and its search.
// The icon set itself is loaded apart (./iconSet).
import { Circle, type LucideIcon } from 'lucide-react';
import { iconSet } from './iconSet';

const LUCIDE_PREFIX = 'lucide:';
const RESOURCE_PREFIX = 'res:';
const BARE_NAME = /^[a-z0-9-]+$/;

export type IconForm = 'url' | 'resource' | 'lucide';

/** Which of the drawn forms a value takes: an image address, a bundle file, or a Lucide name. */
export function iconForm(value: string): IconForm {
  const text = value.trim();
  if (text.startsWith('http://') || text.startsWith('https://')) return 'url';
  if (text.startsWith(RESOURCE_PREFIX)) return 'resource';
  return 'lucide';
}

/** The file name of a "res:" value, trimmed. */
export function resourceFile(value: string): string {
  return value.trim().slice(RESOURCE_PREFIX.length).trim();
}

/** A bundle file name the page may ask for: not empty and without "/". */
export function isPlainFileName(file: string): boolean {
  return file !== '' && !file.includes('/');
}

/** The Lucide name a value asks for; "circle" when it asks for none. */
export function iconName(value: string): string {
  const text = value.trim();
  if (text === '') return 'circle';
  if (text.startsWith(LUCIDE_PREFIX)) {
    return text.slice(LUCIDE_PREFIX.length).trim().toLowerCase() || 'circle';
  }
  return BARE_NAME.test(text) ? text : 'circle';
}

/** What the picker stores for a picked name. */
export function lucideValue(name: string): string {
  return LUCIDE_PREFIX + name.toLowerCase();
}

/** "refresh-cw" → "RefreshCw", "trash-2" → "Trash2", "a-arrow-down" → "AArrowDown". */
export function componentName(kebab: string): string {
  return kebab
    .split('-')
    .filter((piece) => piece !== '')
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join('');
}

/**
 * The icon to draw for a value; the circle when the icon set has none of that name (or has not
 * loaded yet: views that draw icons wait for it with `useIconSet`).
 */
export function resolveIcon(value: string): LucideIcon {
  return iconSet()?.byComponentName.get(componentName(iconName(value))) ?? Circle;
}

/** Every icon of the installed set once, under its kebab-case name (none before it loaded). */
export function allIconNames(): readonly string[] {
  return iconSet()?.names ?? [];
}

/** The names containing the query, in the list's order, at most `limit`; none for no query. */
export function searchIcons(query: string, limit = 60): string[] {
  const word = query.trim().toLowerCase();
  if (word === '') return [];
  const found: string[] = [];
  for (const name of allIconNames()) {
    if (found.length >= limit) break;
    if (name.includes(word)) found.push(name);
  }
  return found;
}

export const ICON_PAGE_SIZE = 200;

/** One page of the full list; a page past the end shows the last one. */
export function iconPage(
  names: readonly string[],
  requested: number,
): { names: readonly string[]; page: number; pages: number } {
  const pages = Math.max(1, Math.ceil(names.length / ICON_PAGE_SIZE));
  const page = Math.min(Math.max(0, requested), pages - 1);
  return {
    names: names.slice(page * ICON_PAGE_SIZE, (page + 1) * ICON_PAGE_SIZE),
    page,
    pages,
  };
}

// ---- The curated catalogue -----------------------------------------------------------------

export interface IconGroup {
  name: string;
  icons: readonly string[];
}

function group(name: string, list: string): IconGroup {
  return { name, icons: list.split(' ') };
}

/** The picker's catalogue; some names are aliases, and one the set lacks draws the circle. */
export const curatedIconGroups: readonly IconGroup[] = [
  group('Actions', 'play zap rocket sparkles refresh-cw rotate-ccw square circle-stop'),
  group(
    'Dev',
    'terminal code git-branch github bug wrench hammer cpu server database container cloud',
  ),
  group(
    'Files',
    'folder folder-open file file-text file-json file-code file-image archive trash-2 copy clipboard download upload save',
  ),
  group('Media', 'camera image video mic music volume-2 monitor smartphone'),
  group(
    'Comms',
    'send mail message-square message-circle bell bell-ring phone rss globe wifi share-2 link',
  ),
  group(
    'Status',
    'check check-circle-2 x x-circle alert-triangle alert-circle info help-circle clock timer hourglass loader battery activity',
  ),
  group(
    'UI',
    'home search settings sliders-horizontal menu more-horizontal plus minus edit eye eye-off lock unlock key star heart bookmark flag tag filter',
  ),
  group(
    'Misc',
    'calendar map-pin compass sun moon coffee gift trophy lightbulb book graduation-cap briefcase shopping-cart credit-card printer scan qr-code keyboard',
  ),
];

/** Whether a picker cell is the current value's icon: never for an image value. */
export function isCurrentIcon(value: string, name: string): boolean {
  return iconForm(value) === 'lucide' && iconName(value) === name;
}
