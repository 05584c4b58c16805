// A sub-folder in the grid: opens the folder, offers its menu, and takes dropped tiles.
import { memo } from 'react';
import { tileStyle } from '../../model';
import { FolderIcon } from '../icons/FolderIcon';
import { leafName } from './nav';

const FOLDER_LOOK = tileStyle({ color_hex: '#8e8e93', shape: 'rounded', size: 1 });

export interface FolderTileProps {
  path: string;
  icon: string | undefined;
  count: number;
  dropTarget: boolean;
  onOpen: (path: string) => void;
  onMenu: (path: string, x: number, y: number) => void;
}

export const FolderTile = memo(function FolderTile(props: FolderTileProps) {
  const { path, icon, count, dropTarget, onOpen, onMenu } = props;
  return (
    <div
      className="knb-tile knb-folder-tile"
      role="button"
      tabIndex={0}
      data-folder-tile={path}
      data-drop-target={dropTarget || undefined}
      title={`Open folder ${path}`}
      style={FOLDER_LOOK}
      onClick={() => onOpen(path)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') onOpen(path);
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        onMenu(path, event.clientX, event.clientY);
      }}
    >
      <FolderIcon value={icon} size={28} folder={path} />
      <span className="knb-tile-title">{leafName(path)}</span>
      <span className="knb-tile-status">{count} buttons</span>
    </div>
  );
});
