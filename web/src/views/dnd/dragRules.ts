// The rules of dragging a tile, apart from the DOM: when a press becomes a drag, where the tile
// would be inserted, and what a drop changes.
import type { Nav } from '../library/nav';

/** A press moved this far (straight line, in pixels) becomes a drag. */
export const DRAG_THRESHOLD = 6;

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function passedThreshold(start: Point, point: Point): boolean {
  return Math.hypot(point.x - start.x, point.y - start.y) >= DRAG_THRESHOLD;
}

const GHOST_GAP = 8;

/**
 * Puts the ghost's left edge half its width left of the pointer and its top 20 px above; while
 * a sidebar row is the target, no further left than just right of that row, so that the row
 * stays in sight.
 */
export function ghostPlace(pointer: Point, width: number, targetRow: Box | null = null): Point {
  const x = pointer.x - width / 2;
  const beside = targetRow ? targetRow.left + targetRow.width + GHOST_GAP : x;
  return { x: Math.max(x, beside), y: pointer.y - 20 };
}

/**
 * Where the dragged tile would go among the other visible tiles (in order, without the dragged
 * one): the first tile whose vertical middle lies below the pointer decides, before it when the
 * pointer is left of its middle, else after it; past every tile, the end.
 */
export function insertionIndex(tiles: readonly Box[], pointer: Point): number {
  for (const [index, tile] of tiles.entries()) {
    if (tile.top + tile.height / 2 > pointer.y) {
      return pointer.x < tile.left + tile.width / 2 ? index : index + 1;
    }
  }
  return tiles.length;
}

/** A sidebar target: a folder path (the empty path is the root) or "tag:<tag>". */
export type SideTarget = string | null;

export const TAG_TARGET = 'tag:';

export type DropAction =
  { kind: 'tag'; tag: string } | { kind: 'move'; folder: string; index: number | null } | null;

export interface DropState {
  /** The current sidebar target. */
  target: SideTarget;
  /** The insertion index among the other visible tiles, when known. */
  index: number | null;
  /** The dragged tile's position in the visible list. */
  position: number;
}

/** What releasing an active drag changes for a button of `folder` with these `tags`. */
export function dropAction(
  drop: DropState,
  button: { folder: string; tags: readonly string[] },
  nav: Nav,
): DropAction {
  const { target, index, position } = drop;
  if (target !== null && target.startsWith(TAG_TARGET)) {
    const tag = target.slice(TAG_TARGET.length);
    return tag !== '' && !button.tags.includes(tag) ? { kind: 'tag', tag } : null;
  }
  if (target !== null && target !== button.folder) {
    return { kind: 'move', folder: target, index: null };
  }
  const reorders = nav.kind === 'all' || nav.kind === 'root' || nav.kind === 'folder';
  if (index !== null && reorders && index !== position) {
    return { kind: 'move', folder: button.folder, index };
  }
  return null;
}

/** The selector of the sidebar row of a target. */
export function sideRowSelector(target: string): string {
  return target.startsWith(TAG_TARGET)
    ? `[data-side-tag="${CSS.escape(target.slice(TAG_TARGET.length))}"]`
    : `[data-side-folder="${CSS.escape(target)}"]`;
}

/** The sidebar row under an element: the nearest tag row, else the nearest folder row. */
export function sideTargetOf(element: Element | null): SideTarget {
  const tagRow = element?.closest('[data-side-tag]');
  if (tagRow) return TAG_TARGET + (tagRow.getAttribute('data-side-tag') ?? '');
  const folderRow = element?.closest('[data-side-folder]');
  return folderRow ? (folderRow.getAttribute('data-side-folder') ?? '') : null;
}
