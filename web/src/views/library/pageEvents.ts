// The page-wide DOM events between the sidebar and the library view.
import type { FolderOp } from '../../api';

export const FOLDER_OP_EVENT = 'knb:folder-op';
export const SIDE_HOVER_EVENT = 'knb:side-hover';

export interface FolderOpDetail {
  op: FolderOp;
  /** The folder; for "create" the parent (the empty path for the top level). */
  folder: string;
}

export function sendFolderOp(op: FolderOp, folder: string): void {
  window.dispatchEvent(
    new CustomEvent<FolderOpDetail>(FOLDER_OP_EVENT, { detail: { op, folder } }),
  );
}

/** A folder op's detail, or null for an event without an op or a folder. */
export function folderOpOf(event: Event): FolderOpDetail | null {
  const detail = (event as CustomEvent<Partial<FolderOpDetail> | null>).detail;
  const op = detail?.op;
  if (op !== 'create' && op !== 'rename' && op !== 'delete') return null;
  return typeof detail?.folder === 'string' ? { op, folder: detail.folder } : null;
}

/**
 * Tells which sidebar row is the drop target: a folder path, "tag:<tag>", or null when none.
 */
export function announceSideHover(target: string | null): void {
  window.dispatchEvent(new CustomEvent<string | null>(SIDE_HOVER_EVENT, { detail: target }));
}

export function sideHoverOf(event: Event): string | null {
  const detail = (event as CustomEvent<unknown>).detail;
  return typeof detail === 'string' ? detail : null;
}
