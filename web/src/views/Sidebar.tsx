// The navigation column: the library's rows with their counts, the tags, the folder tree with
// its menu, and the way to the settings. Its folder and tag rows are drop targets while a tile
// is dragged: they announce themselves when the pointer enters them, and show the announced one.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import type { FolderInfo, FolderOp } from '../api';
import type { PageButton } from '../model';
import { FolderIcon } from './icons/FolderIcon';
import { FolderMenu } from './library/FolderMenu';
import { leafName, navFolder, sameNav, type Nav } from './library/nav';
import { announceSideHover, SIDE_HOVER_EVENT, sideHoverOf } from './library/pageEvents';
import { folderIndent, folderTree, sidebarCounts, type FolderNode } from './SidebarRows';
import './Sidebar.css';

export type MainView = 'library' | 'notifications' | 'settings';

export interface SidebarProps {
  buttons: readonly PageButton[];
  folders: readonly FolderInfo[];
  runningIds: ReadonlySet<string>;
  unread: number;
  nav: Nav;
  view: MainView;
  onNav: (nav: Nav) => void;
  onView: (view: MainView) => void;
  onFolderOp: (op: FolderOp, folder: string) => void;
}

export function Sidebar(props: SidebarProps) {
  const { buttons, folders, runningIds, unread, nav, view, onNav, onView, onFolderOp } = props;
  const counts = useMemo(() => sidebarCounts(buttons, runningIds), [buttons, runningIds]);
  const tree = useMemo(() => folderTree(buttons, folders), [buttons, folders]);
  const dropTarget = useDropTarget();
  const [menu, setMenu] = useState<{ path: string; x: number; y: number } | null>(null);

  const libraryShown = view === 'library';
  const current = (candidate: Nav) => libraryShown && sameNav(nav, candidate);
  const navRow = (candidate: Nav) => ({
    active: current(candidate),
    onClick: () => onNav(candidate),
  });
  const shownFolder = libraryShown ? navFolder(nav) : null;

  return (
    <nav className="knb-sidebar" aria-label="Library navigation">
      <SectionHeader>Library</SectionHeader>
      <Row
        icon="🔔"
        label="Notifications"
        title="Desktop notifications sent by buttons"
        active={view === 'notifications'}
        onClick={() => onView('notifications')}
        end={unread > 0 ? <span className="knb-side-pill">{unread}</span> : undefined}
      />
      <Row icon="▦" label="All buttons" count={counts.all} {...navRow({ kind: 'all' })} />
      {counts.running > 0 && (
        <Row icon="▶" label="Running" count={counts.running} {...navRow({ kind: 'running' })} />
      )}
      {counts.services > 0 && (
        <Row icon="⚙" label="Services" count={counts.services} {...navRow({ kind: 'services' })} />
      )}
      {counts.scheduled > 0 && (
        <Row
          icon="⏰"
          label="Scheduled"
          count={counts.scheduled}
          {...navRow({ kind: 'scheduled' })}
        />
      )}
      {(['short', 'long'] as const).map(
        (mode) =>
          counts[mode] > 0 && (
            <Row
              key={mode}
              icon="🏷"
              label={mode === 'short' ? 'Immediate' : 'Long Running'}
              italic
              title={`Run mode: ${mode} (pseudo-tag, not stored)`}
              count={counts[mode]}
              {...navRow({ kind: 'mode', mode })}
            />
          ),
      )}
      {counts.tags.length > 0 && <SectionHeader>Tags</SectionHeader>}
      {counts.tags.map((tag) => (
        <div
          key={tag}
          data-side-tag={tag}
          className="knb-side-target"
          data-drop-target={dropTarget === `tag:${tag}` || undefined}
          onPointerEnter={() => announceSideHover(`tag:${tag}`)}
          onPointerLeave={() => announceSideHover(null)}
        >
          <Row icon="🏷" label={tag} {...navRow({ kind: 'tag', tag })} />
        </div>
      ))}
      <SectionHeader
        end={
          shownFolder !== null && (
            <button
              type="button"
              className="knb-side-add"
              title={
                shownFolder === '' ? 'New top-level folder' : `New subfolder under ${shownFolder}`
              }
              onClick={() => onFolderOp('create', shownFolder)}
            >
              ＋
            </button>
          )
        }
      >
        Folders
      </SectionHeader>
      <FolderTree
        node={tree}
        folders={folders}
        isCurrent={(path) =>
          current(path === '' ? { kind: 'root' } : { kind: 'folder', folder: path })
        }
        dropTarget={dropTarget}
        onOpen={(path) => onNav(path === '' ? { kind: 'root' } : { kind: 'folder', folder: path })}
        onMenu={(path, x, y) => setMenu({ path, x, y })}
      />
      <SectionHeader>More</SectionHeader>
      <Row
        icon="⚙️"
        label="Settings"
        active={view === 'settings'}
        onClick={() => onView('settings')}
      />
      {menu && <FolderMenu {...menu} onClose={() => setMenu(null)} onFolderOp={onFolderOp} />}
    </nav>
  );
}

/** The last announced drop target ("knb:side-hover"), from whoever announced it. */
function useDropTarget(): string | null {
  const [target, setTarget] = useState<string | null>(null);
  useEffect(() => {
    const follow = (event: Event) => setTarget(sideHoverOf(event));
    window.addEventListener(SIDE_HOVER_EVENT, follow);
    return () => window.removeEventListener(SIDE_HOVER_EVENT, follow);
  }, []);
  return target;
}

function SectionHeader({ children, end }: { children: ReactNode; end?: ReactNode }) {
  return (
    <div className="knb-side-header">
      <span>{children}</span>
      {end}
    </div>
  );
}

interface RowProps {
  icon: ReactNode;
  label: string;
  count?: number;
  title?: string;
  italic?: boolean;
  active: boolean;
  onClick: () => void;
  end?: ReactNode;
}

function Row({ icon, label, count, title, italic, active, onClick, end }: RowProps) {
  return (
    <button
      type="button"
      className={`knb-side-row${italic ? ' knb-side-italic' : ''}`}
      data-active={active || undefined}
      aria-current={active ? 'page' : undefined}
      title={title}
      onClick={onClick}
    >
      <span className="knb-side-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="knb-side-label">{label}</span>
      {count !== undefined && <span className="knb-side-count">{count}</span>}
      {end}
    </button>
  );
}

interface FolderTreeProps {
  node: FolderNode;
  folders: readonly FolderInfo[];
  isCurrent: (path: string) => boolean;
  dropTarget: string | null;
  onOpen: (path: string) => void;
  onMenu: (path: string, x: number, y: number) => void;
}

function FolderTree(props: FolderTreeProps) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const icons = useMemo(
    () => new Map(props.folders.map((folder) => [folder.path, folder.icon ?? ''])),
    [props.folders],
  );
  const toggle = (path: string) =>
    setCollapsed((old) => {
      const next = new Set(old);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  const rows: ReactNode[] = [];
  const walk = (node: FolderNode) => {
    const { path } = node;
    const isRoot = path === '';
    const open = !collapsed.has(path);
    rows.push(
      <div
        key={path}
        className="knb-side-target knb-side-folder"
        data-side-folder={path}
        data-drop-target={props.dropTarget === path || undefined}
        title={isRoot ? 'Root' : path}
        style={{ paddingLeft: folderIndent(path) }}
        onPointerEnter={() => announceSideHover(path)}
        onPointerLeave={() => announceSideHover(null)}
        onContextMenu={(event) => {
          if (isRoot) return;
          event.preventDefault();
          props.onMenu(path, event.clientX, event.clientY);
        }}
      >
        <span className="knb-side-toggle">
          {node.children.length > 0 && (
            <button
              type="button"
              aria-label={open ? `Collapse ${path || 'Root'}` : `Expand ${path || 'Root'}`}
              aria-expanded={open}
              onClick={() => toggle(path)}
            >
              {open ? '▾' : '▸'}
            </button>
          )}
        </span>
        <Row
          icon={isRoot ? '🏠' : <FolderIcon value={icons.get(path)} size={14} folder={path} />}
          label={isRoot ? 'Root' : leafName(path)}
          count={node.count}
          active={props.isCurrent(path)}
          onClick={() => props.onOpen(path)}
        />
      </div>,
    );
    if (open) node.children.forEach(walk);
  };
  walk(props.node);
  return <div>{rows}</div>;
}
