// The menu of a folder (a folder tile or a sidebar folder row): new subfolder, rename, delete.
// Each item hands its operation on.
import type { FolderOp } from '../../api';
import { MenuItem, PopupMenu } from '../../app/PopupMenu';

export interface FolderMenuProps {
  path: string;
  x: number;
  y: number;
  onClose: () => void;
  /** Hands the chosen operation on (the library view carries it out). */
  onFolderOp: (op: FolderOp, folder: string) => void;
}

export function FolderMenu({ path, x, y, onClose, onFolderOp }: FolderMenuProps) {
  const choose = (op: FolderOp) => {
    onClose();
    onFolderOp(op, path);
  };
  return (
    <PopupMenu
      x={x}
      y={y}
      width={188}
      room={{ right: 200, bottom: 160 }}
      label={`Folder ${path}`}
      onClose={onClose}
    >
      <div className="knb-popup-heading">{path}</div>
      <MenuItem onSelect={() => choose('create')}>＋ New subfolder</MenuItem>
      <MenuItem onSelect={() => choose('rename')}>✏️ Rename folder</MenuItem>
      <MenuItem danger onSelect={() => choose('delete')}>
        🗑️ Delete (must be empty)
      </MenuItem>
    </PopupMenu>
  );
}
