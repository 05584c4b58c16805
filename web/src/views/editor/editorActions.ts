// What the editor's saves (Done and Test run) and Delete do with the program. Saving writes the whole
// button through the window command `save_button`; a button whose folder was changed is moved
// there first, so that its old bundle (with its history) does not stay behind as a duplicate.
import { deleteButtonRest, invoke, isDesktop, saveButtonDef, windowEdit } from '../../api';
import type { PageDef } from '../../model';
import { DESKTOP_APP_ONLY } from '../run/runActions';
import { INVALID_ID, isValidId } from './editorRules';

/**
 * Saves the button into `folder`. `storedFolder` is where its bundle lives now (null for a button
 * not saved yet); when that differs, the bundle is moved before it is written.
 */
export async function saveEdited(
  storedFolder: string | null,
  folder: string,
  def: PageDef,
): Promise<void> {
  if (!isDesktop()) throw new Error(DESKTOP_APP_ONLY);
  if (!isValidId(def.id)) throw new Error(INVALID_ID);
  if (storedFolder !== null && storedFolder !== folder) {
    await invoke('move_button', {
      fromFolder: storedFolder,
      id: def.id,
      toFolder: folder,
      toIndex: null,
    });
  }
  await saveButtonDef(folder, def);
}

/** Deletes the bundle where it lives: a window command inside the window, REST in a browser. */
export async function deleteStored(folder: string, id: string): Promise<void> {
  if (isDesktop()) await windowEdit('delete_button', { folder, id });
  else await deleteButtonRest(folder, id);
}
