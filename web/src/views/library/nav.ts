// The sidebar's selection, shared by the app root, the sidebar and the library view.
export type Nav =
  | { kind: 'all' }
  | { kind: 'root' }
  | { kind: 'folder'; folder: string }
  | { kind: 'running' }
  | { kind: 'services' }
  | { kind: 'scheduled' }
  | { kind: 'mode'; mode: 'short' | 'long' }
  | { kind: 'tag'; tag: string };

export type LibraryDisplay = 'icons' | 'schedules';

/** Two selections are the same row of the sidebar. */
export function sameNav(a: Nav, b: Nav): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'folder' && b.kind === 'folder') return a.folder === b.folder;
  if (a.kind === 'mode' && b.kind === 'mode') return a.mode === b.mode;
  if (a.kind === 'tag' && b.kind === 'tag') return a.tag === b.tag;
  return true;
}

/** The folder a selection shows: the empty path for the root, none for the other selections. */
export function navFolder(nav: Nav): string | null {
  if (nav.kind === 'root') return '';
  if (nav.kind === 'folder') return nav.folder;
  return null;
}

/** The last segment of a folder path. */
export function leafName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The folder a path lies in: the empty path for a top-level folder. */
export function parentPath(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}
