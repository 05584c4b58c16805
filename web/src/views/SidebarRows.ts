// The sidebar's counts and its folder tree, worked out from the library.
import type { FolderInfo } from '../api';
import { runModeWord, type PageButton } from '../model';
import { buttonTags } from './library/buttonFacts';
import { parentPath } from './library/nav';

export interface SidebarCounts {
  all: number;
  running: number;
  services: number;
  scheduled: number;
  short: number;
  long: number;
  /** Every distinct tag of the library, sorted. */
  tags: string[];
}

export function sidebarCounts(
  buttons: readonly PageButton[],
  runningIds: ReadonlySet<string>,
): SidebarCounts {
  const counts: SidebarCounts = {
    all: buttons.length,
    running: runningIds.size,
    services: 0,
    scheduled: 0,
    short: 0,
    long: 0,
    tags: [],
  };
  const tags = new Set<string>();
  for (const { def } of buttons) {
    if (def.run_mode_raw === 'service') counts.services++;
    const word = runModeWord(def);
    if (word === 'scheduled') counts.scheduled++;
    else if (word === 'short') counts.short++;
    else if (word === 'long') counts.long++;
    for (const tag of buttonTags(def)) tags.add(tag);
  }
  counts.tags = [...tags].sort();
  return counts;
}

export interface FolderNode {
  /** The folder's path; the empty path for the root. */
  path: string;
  /** Buttons directly in the folder plus its sub-folders. */
  count: number;
  children: FolderNode[];
}

/**
 * The folder tree under the root: every folder that holds a button, every folder record, and
 * every folder above either, so that a deep folder can be reached when its parents hold nothing.
 */
export function folderTree(
  buttons: readonly PageButton[],
  folders: readonly FolderInfo[],
): FolderNode {
  const childrenOf = new Map<string, Set<string>>();
  const direct = new Map<string, number>();
  const add = (path: string) => {
    // Walk up until a folder already known: its ancestors are known too.
    while (path !== '') {
      const parent = parentPath(path);
      const siblings = childrenOf.get(parent) ?? new Set<string>();
      if (siblings.has(path)) return;
      siblings.add(path);
      childrenOf.set(parent, siblings);
      path = parent;
    }
  };
  for (const button of buttons) {
    add(button.folder);
    direct.set(button.folder, (direct.get(button.folder) ?? 0) + 1);
  }
  for (const folder of folders) add(folder.path);

  const build = (path: string): FolderNode => {
    const children = [...(childrenOf.get(path) ?? [])].sort().map(build);
    return { path, count: (direct.get(path) ?? 0) + children.length, children };
  };
  return build('');
}

/** Left indentation of a tree row: 0, 14, 28, then 42 px for every deeper level. */
export function folderIndent(path: string): number {
  if (path === '') return 0;
  const depth = path.split('/').length;
  return Math.min(depth, 3) * 14;
}
