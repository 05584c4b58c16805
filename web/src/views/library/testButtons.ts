// Library fixtures for the view tests: buttons as the listing gives them, normalised.
import type { FolderInfo } from '../../api';
import { normalizeButton, type PageButton } from '../../model';

export function button(folder: string, id: string, def: Record<string, unknown> = {}): PageButton {
  return normalizeButton({ folder, def: { id, title: id, command: `echo ${id}`, ...def } });
}

export function folderRecord(path: string, extra: Partial<FolderInfo> = {}): FolderInfo {
  return { path, name: path.slice(path.lastIndexOf('/') + 1), icon: null, order: null, ...extra };
}
