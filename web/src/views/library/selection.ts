// Which buttons and folder tiles the library view shows for a sidebar selection, and in which
// order the schedule list shows scheduled buttons.
import type { FolderInfo } from '../../api';
import { nextFireTime, runModeWord, scheduleEnabled, type PageButton } from '../../model';
import { buttonTags, buttonTitle, scheduleText } from './buttonFacts';
import { leafName, navFolder, type LibraryDisplay, type Nav } from './nav';

function inSelection(button: PageButton, nav: Nav, runningIds: ReadonlySet<string>): boolean {
  const { def } = button;
  switch (nav.kind) {
    case 'all':
      return true;
    case 'root':
      return button.folder === '';
    case 'folder':
      return button.folder === nav.folder;
    case 'running':
      return runningIds.has(def.id);
    case 'services':
      return def.run_mode_raw === 'service';
    case 'scheduled':
      return runModeWord(def) === 'scheduled';
    case 'mode':
      return runModeWord(def) === nav.mode;
    case 'tag':
      return buttonTags(def).includes(nav.tag);
  }
}

function matchesSearch(button: PageButton, word: string): boolean {
  const { def } = button;
  const command = typeof def.command === 'string' ? def.command : '';
  return [buttonTitle(def), command, ...buttonTags(def)].some((text) =>
    text.toLowerCase().includes(word),
  );
}

/** The buttons of a selection that match the search text, in load order. */
export function visibleButtons(
  buttons: readonly PageButton[],
  nav: Nav,
  runningIds: ReadonlySet<string>,
  search: string,
): PageButton[] {
  const word = search.trim().toLowerCase();
  return buttons.filter(
    (button) =>
      inSelection(button, nav, runningIds) && (word === '' || matchesSearch(button, word)),
  );
}

export function headerTitle(nav: Nav): string {
  switch (nav.kind) {
    case 'all':
      return 'All buttons';
    case 'root':
      return 'Root';
    case 'folder':
      return leafName(nav.folder);
    case 'running':
      return 'Running';
    case 'services':
      return 'Services';
    case 'scheduled':
      return 'Scheduled';
    case 'mode':
      return nav.mode === 'short' ? 'Immediate' : 'Long Running';
    case 'tag':
      return `#${nav.tag}`;
  }
}

/** The display a selection calls for: the schedule list for Scheduled, else the icons. */
export function displayFor(nav: Nav): LibraryDisplay {
  return nav.kind === 'scheduled' ? 'schedules' : 'icons';
}

const NO_ORDER = 1_000_000_000;

/**
 * The direct sub-folders of the selected folder (the root for the root selection), from the
 * buttons' folders first and then the folder records; by order when either of two has one,
 * otherwise by path. Only a folder that holds a button or has a record becomes a tile.
 */
export function folderTiles(
  buttons: readonly PageButton[],
  folders: readonly FolderInfo[],
  nav: Nav,
  display: LibraryDisplay,
): string[] {
  const current = navFolder(nav);
  if (current === null || display !== 'icons') return [];
  const isChild =
    current === ''
      ? (path: string) => path !== '' && !path.includes('/')
      : (path: string) =>
          path.startsWith(`${current}/`) && !path.slice(current.length + 1).includes('/');
  const found: string[] = [];
  for (const path of [...buttons.map((button) => button.folder), ...folders.map((f) => f.path)]) {
    if (isChild(path) && !found.includes(path)) found.push(path);
  }
  const orders = folderOrders(folders);
  return found.sort((a, b) => {
    const orderA = orders.get(a);
    const orderB = orders.get(b);
    if (orderA === undefined && orderB === undefined) return a.localeCompare(b);
    return (orderA ?? NO_ORDER) - (orderB ?? NO_ORDER);
  });
}

function folderOrders(folders: readonly FolderInfo[]): Map<string, number> {
  const orders = new Map<string, number>();
  for (const folder of folders) {
    if (typeof folder.order === 'number') orders.set(folder.path, folder.order);
  }
  return orders;
}

/** The icon of each folder that has one. */
export function folderIcons(folders: readonly FolderInfo[]): Map<string, string> {
  const icons = new Map<string, string>();
  for (const folder of folders) {
    if (typeof folder.icon === 'string' && folder.icon !== '') icons.set(folder.path, folder.icon);
  }
  return icons;
}

/** How many buttons lie in a folder or anywhere below it. */
export function buttonsUnder(buttons: readonly PageButton[], folder: string): number {
  const prefix = `${folder}/`;
  return buttons.filter((button) => button.folder === folder || button.folder.startsWith(prefix))
    .length;
}

/**
 * The schedule list's rows: the scheduled buttons, those with their schedule on first, then by
 * their next run, those without a next run last (ties keep load order).
 */
export function scheduleRows(visible: readonly PageButton[], now: Date): PageButton[] {
  const rows = visible
    .filter((button) => runModeWord(button.def) === 'scheduled')
    .map((button) => {
      const enabled = scheduleEnabled(button.def);
      const next = nextFireTime(scheduleText(button.def), now);
      return { button, enabled, next: next?.getTime() ?? Number.POSITIVE_INFINITY };
    });
  rows.sort((a, b) => {
    if (a.enabled !== b.enabled) return a.enabled ? -1 : 1;
    if (a.next === b.next) return 0;
    return a.next < b.next ? -1 : 1;
  });
  return rows.map((row) => row.button);
}
