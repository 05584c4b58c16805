// Changes to the library made by the library view: inside the desktop window through window
// commands, each followed by a rebuild of the tray menu (whose failure does not matter); in a
// browser through the REST routes.
import {
  deleteButtonRest,
  isDesktop,
  moveButtonRest,
  restFolder,
  tagButtonRest,
  windowEdit,
} from '../../api';

export async function moveButton(
  fromFolder: string,
  id: string,
  toFolder: string,
  toIndex: number | null,
): Promise<void> {
  if (isDesktop()) await windowEdit('move_button', { fromFolder, id, toFolder, toIndex });
  else await moveButtonRest(fromFolder, id, toFolder, toIndex);
}

export async function tagButton(folder: string, id: string, tag: string): Promise<void> {
  if (isDesktop()) await windowEdit('tag_button', { folder, id, tag });
  else await tagButtonRest(folder, id, tag);
}

export async function deleteButton(folder: string, id: string): Promise<void> {
  if (isDesktop()) await windowEdit('delete_button', { folder, id });
  else await deleteButtonRest(folder, id);
}

export async function createFolder(folder: string): Promise<void> {
  if (isDesktop()) await windowEdit('create_folder', { folder });
  else await restFolder('create', folder);
}

export async function renameFolder(old: string, newLeaf: string): Promise<void> {
  if (isDesktop()) await windowEdit('rename_folder', { old, newLeaf });
  else await restFolder('rename', old, newLeaf);
}

export async function deleteFolder(folder: string): Promise<void> {
  if (isDesktop()) await windowEdit('delete_folder', { folder });
  else await restFolder('delete', folder);
}
