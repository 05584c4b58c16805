// Folder operations asked for with "knb:folder-op" (from the library's folder menu or from the
// sidebar): each asks for a name or a confirmation, changes the library, and moves the selection
// where the folder now is.
import { useEffect, useRef } from 'react';
import { createFolder, deleteFolder, renameFolder } from './libraryEdits';
import type { NamePromptRequest } from './NamePrompt';
import { leafName, parentPath, type Nav } from './nav';
import { FOLDER_OP_EVENT, folderOpOf } from './pageEvents';

export interface FolderOpsHost {
  /** The folder the library shows: the empty path for the root or a selection of no folder. */
  shownFolder: () => string;
  onNav: (nav: Nav) => void;
  /** Runs a change of the library: clears the error line, reloads after it, shows its failure. */
  change: (work: () => Promise<void>) => Promise<void>;
  /** Asks for a name. */
  ask: (request: NamePromptRequest) => void;
}

function joinPath(parent: string, name: string): string {
  return parent === '' ? name : `${parent}/${name}`;
}

export function useFolderOps(host: FolderOpsHost): void {
  const latest = useRef(host);
  latest.current = host;

  useEffect(() => {
    const onFolderOp = (event: Event) => {
      const request = folderOpOf(event);
      if (!request) return;
      const { folder } = request;
      const { shownFolder, onNav, change, ask } = latest.current;
      if (request.op === 'create') {
        // A request without a parent puts the folder under the one shown.
        const parent = folder !== '' ? folder : shownFolder();
        ask({
          title: 'New folder',
          label: folder === '' ? 'Folder name' : `Under ${folder}`,
          initial: '',
          confirm: 'Create',
          onConfirm: (name) => void change(() => createFolder(joinPath(parent, name))),
        });
      } else if (request.op === 'rename') {
        ask({
          title: 'Rename folder',
          label: 'New name',
          initial: leafName(folder),
          confirm: 'Rename',
          onConfirm: (name) =>
            void change(async () => {
              await renameFolder(folder, name);
              onNav({ kind: 'folder', folder: joinPath(parentPath(folder), name) });
            }),
        });
      } else if (window.confirm(`Delete empty folder "${folder}"?`)) {
        void change(async () => {
          await deleteFolder(folder);
          onNav({ kind: 'all' });
        });
      }
    };
    window.addEventListener(FOLDER_OP_EVENT, onFolderOp);
    return () => window.removeEventListener(FOLDER_OP_EVENT, onFolderOp);
  }, []);
}
