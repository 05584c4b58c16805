// The library pane: the buttons of the sidebar's selection as tiles (or, for Scheduled, as a
// list of run times), sub-folders as folder tiles, broken bundles above them, and everything a
// tile offers: pressing, its menu, dragging, history and notifications. Library changes go through
// window commands in the desktop window and REST routes in a browser; each ends with a reload.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText, type FolderInfo } from '../../api';
import { buttonEnabled, type BrokenBundle, type PageButton } from '../../model';
import { DragGhost, DropPlaceholder } from '../dnd/DragGhost';
import type { DropAction } from '../dnd/dragRules';
import { useTileDrag } from '../dnd/useTileDrag';
import { HistoryDialog } from '../history/HistoryDialog';
import { ScheduleList } from '../history/ScheduleList';
import { ButtonNotificationsDialog } from '../notifications/ButtonNotificationsDialog';
import { RunResultPanel } from '../run/RunResultPanel';
import { RunSheet } from '../run/RunSheet';
import {
  pressButton,
  runWithValues,
  toggleSchedule,
  toggleService,
  type RunHost,
  type RunPanel,
} from '../run/runActions';
import { BrokenBanner } from './BrokenBanner';
import { ButtonTile, menuToggleKey, type TileHandlers } from './ButtonTile';
import { buttonTitle, tileKey } from './buttonFacts';
import { FolderMenu } from './FolderMenu';
import { FolderTile } from './FolderTile';
import { deleteButton, moveButton, tagButton } from './libraryEdits';
import { LibraryHeader } from './LibraryHeader';
import { NamePrompt, type NamePromptRequest } from './NamePrompt';
import { navFolder, type LibraryDisplay, type Nav } from './nav';
import { sendFolderOp } from './pageEvents';
import {
  buttonsUnder,
  displayFor,
  folderIcons,
  folderTiles,
  headerTitle,
  scheduleRows,
  visibleButtons,
} from './selection';
import { TileMenu, type TileAction } from './TileMenu';
import { useFolderOps } from './useFolderOps';
import './LibraryView.css';

const CLOCK_MS = 30_000;

/** A tray request to press a button; `seq` tells two requests for one button apart. */
export interface PendingRun {
  folder: string;
  id: string;
  seq: number;
}

export interface LibraryViewProps {
  buttons: readonly PageButton[];
  folders: readonly FolderInfo[];
  broken: readonly BrokenBundle[];
  /** Ids of the buttons whose service runs. */
  runningIds: ReadonlySet<string>;
  /** Ids of the other buttons with a run in progress. */
  inProgressIds: ReadonlySet<string>;
  nav: Nav;
  onNav: (nav: Nav) => void;
  onChanged: () => void;
  onServiceState: (id: string, running: boolean) => void;
  onEdit: (button: PageButton) => void;
  onNew: () => void;
  display: LibraryDisplay;
  onDisplay: (display: LibraryDisplay) => void;
  alertCounts: Readonly<Record<string, number>>;
  /** A press asked for from the tray, handled once (then `onPendingRunDone`). */
  pendingRun?: PendingRun | null;
  onPendingRunDone?: () => void;
}

type Dialog =
  | { kind: 'sheet'; button: PageButton }
  | { kind: 'history'; button: PageButton; autoExpand: boolean }
  | { kind: 'alerts'; button: PageButton }
  | null;

interface MenuAt {
  key: string;
  x: number;
  y: number;
}

/** "Button not found: <folder>/<id>" (without the folder for a root button). */
export function notFoundText(folder: string, id: string): string {
  return `Button not found: ${folder ? `${folder}/` : ''}${id}`;
}

export function LibraryView(props: LibraryViewProps) {
  const { buttons, folders, broken, runningIds, inProgressIds, nav, display, alertCounts } = props;
  const [search, setSearch] = useState('');
  const [now, setNow] = useState(() => new Date());
  const [busy, setBusy] = useState<string | null>(null);
  const [result, setResult] = useState<RunPanel | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [tileMenu, setTileMenu] = useState<MenuAt | null>(null);
  const [folderMenu, setFolderMenu] = useState<{ path: string; x: number; y: number } | null>(null);
  const [prompt, setPrompt] = useState<NamePromptRequest | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const grid = useRef<HTMLDivElement>(null);
  const main = useRef<HTMLDivElement>(null);
  const ghost = useRef<HTMLDivElement>(null);
  const errorLine = useRef<HTMLDivElement>(null);
  const resultPanel = useRef<HTMLElement>(null);

  // Handlers read the newest props through this, so tiles can keep one handlers object.
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);

  const { onDisplay } = props;
  const scheduledSelected = nav.kind === 'scheduled';
  useEffect(() => {
    onDisplay(scheduledSelected ? 'schedules' : 'icons');
  }, [scheduledSelected, onDisplay]);

  const host = useRunHost(latest, { setBusy, setError, setResult, setDialog });

  // The outcome of a press is drawn above or below the grid, maybe out of sight: a new error or
  // result is scrolled into view.
  useEffect(() => {
    if (error !== null) errorLine.current?.scrollIntoView({ block: 'nearest' });
  }, [error]);
  useEffect(() => {
    if (result !== null) resultPanel.current?.scrollIntoView({ block: 'nearest' });
  }, [result]);

  const selected = useMemo(
    () => visibleButtons(buttons, nav, runningIds, search),
    [buttons, nav, runningIds, search],
  );
  const schedules = display === 'schedules' && displayFor(nav) === 'schedules';
  const visible = useMemo(
    () => (schedules ? scheduleRows(selected, now) : selected),
    [schedules, selected, now],
  );
  const subfolders = useMemo(
    () => folderTiles(buttons, folders, nav, schedules ? 'schedules' : 'icons'),
    [buttons, folders, nav, schedules],
  );
  const icons = useMemo(() => folderIcons(folders), [folders]);

  // ---- Library changes ---------------------------------------------------------------------

  const change = useCallback(async (work: () => Promise<void>) => {
    setError(null);
    try {
      await work();
      latest.current.onChanged();
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);

  const move = useCallback(
    (button: PageButton, folder: string, index: number | null) => {
      if (folder === button.folder && index === null) return;
      void change(() => moveButton(button.folder, button.def.id, folder, index));
    },
    [change],
  );

  const onDrop = useCallback(
    (action: NonNullable<DropAction>, button: PageButton) => {
      if (action.kind === 'tag') {
        void change(() => tagButton(button.folder, button.def.id, action.tag));
      } else {
        move(button, action.folder, action.index);
      }
    },
    [change, move],
  );

  const drag = useTileDrag({ visible, nav, grid, main, ghost, onDrop });

  const tileAction = useCallback(
    (button: PageButton, action: TileAction) => {
      const disabled = !buttonEnabled(button.def);
      if (disabled && (action === 'run' || action === 'service' || action === 'schedule')) return;
      switch (action) {
        case 'history':
          return setDialog({ kind: 'history', button, autoExpand: false });
        case 'alerts':
          return setDialog({ kind: 'alerts', button });
        case 'run':
          return void pressButton(host, button);
        case 'edit':
          return latest.current.onEdit(button);
        case 'service':
          return void toggleService(host, button);
        case 'schedule':
          return void toggleSchedule(host, button);
        case 'move':
          return setPrompt({
            title: 'Move button',
            label: 'Target folder (empty = root)',
            initial: button.folder,
            confirm: 'Move',
            allowEmpty: true,
            onConfirm: (answer) => move(button, answer === '(root)' ? '' : answer, null),
          });
        case 'delete':
          if (!window.confirm(`Delete "${buttonTitle(button.def)}"?`)) return;
          return void change(() => deleteButton(button.folder, button.def.id));
        case 'export':
          setError(null);
          // A page that is no secure context has no clipboard: that fails here too.
          return void Promise.resolve()
            .then(() =>
              navigator.clipboard.writeText(
                JSON.stringify({ folder: button.folder, def: button.def }, null, 2),
              ),
            )
            .catch((failure: unknown) => setError(errorText(failure)));
      }
    },
    [host, change, move],
  );

  useFolderOps({
    shownFolder: () => navFolder(latest.current.nav) ?? '',
    onNav: (next) => latest.current.onNav(next),
    change,
    ask: setPrompt,
  });

  // ---- A press asked for from the tray ------------------------------------------------------

  const { pendingRun } = props;
  const handledRun = useRef<number | null>(null);
  useEffect(() => {
    if (!pendingRun || handledRun.current === pendingRun.seq) return;
    handledRun.current = pendingRun.seq;
    const { folder, id } = pendingRun;
    latest.current.onPendingRunDone?.();
    const button = latest.current.buttons.find((shown) => tileKey(shown) === `${folder}/${id}`);
    if (button) void pressButton(host, button);
    else setError(notFoundText(folder, id));
  }, [pendingRun, host]);

  // ---- Tiles ------------------------------------------------------------------------------

  const handlers = useMemo<TileHandlers>(
    () => ({
      press: (button) => void pressButton(host, button),
      edit: (button) => latest.current.onEdit(button),
      toggleMenu: (button, x, y) => {
        const key = menuToggleKey(button);
        setTileMenu((open) => (open?.key === key ? null : { key, x, y }));
      },
      openMenu: (button, x, y) => setTileMenu({ key: menuToggleKey(button), x, y }),
      hover: setHovered,
      pointerDown: drag.pointerDown,
      endsDrag: drag.endsDrag,
    }),
    [host, drag.pointerDown, drag.endsDrag],
  );

  const openFolderTile = useCallback(
    (path: string) => latest.current.onNav({ kind: 'folder', folder: path }),
    [],
  );
  const openFolderTileMenu = useCallback(
    (path: string, x: number, y: number) => setFolderMenu({ path, x, y }),
    [],
  );

  const menuButton = tileMenu
    ? buttons.find((button) => menuToggleKey(button) === tileMenu.key)
    : undefined;

  const dragging = drag.view.draggedKey !== null;
  const gridItems: ReactNode[] = [];
  if (!schedules) {
    for (const path of subfolders) {
      gridItems.push(
        <FolderTile
          key={`folder:${path}`}
          path={path}
          icon={icons.get(path)}
          count={buttonsUnder(buttons, path)}
          dropTarget={dragging && drag.view.folderOver === path}
          onOpen={openFolderTile}
          onMenu={openFolderTileMenu}
        />,
      );
    }
    let slot = 0;
    for (const button of visible) {
      const key = tileKey(button);
      if (key !== drag.view.draggedKey) {
        if (slot === drag.view.index) gridItems.push(<DropPlaceholder key="placeholder" />);
        slot++;
      }
      gridItems.push(
        <ButtonTile
          key={key}
          button={button}
          busy={busy === button.def.id}
          running={runningIds.has(button.def.id)}
          inProgress={inProgressIds.has(button.def.id)}
          hovered={hovered === key}
          dragged={drag.view.draggedKey === key}
          unread={alertCounts[button.def.id] ?? 0}
          handlers={handlers}
        />,
      );
    }
    if (dragging && drag.view.index !== null && drag.view.index >= slot) {
      gridItems.push(<DropPlaceholder key="placeholder" />);
    }
  }
  const itemCount = visible.length + (schedules ? 0 : subfolders.length);
  const empty = visible.length === 0 && (schedules || subfolders.length === 0) && !dragging;

  return (
    <div className="knb-library" ref={main}>
      <LibraryHeader
        title={headerTitle(nav)}
        itemCount={itemCount}
        display={scheduledSelected ? display : null}
        onDisplay={props.onDisplay}
        search={search}
        onSearch={setSearch}
        onNew={props.onNew}
      />
      <div className="knb-library-body">
        {error !== null && (
          <div ref={errorLine} className="knb-library-error knb-error-text">
            Error: {error}
          </div>
        )}
        <BrokenBanner broken={broken} />
        {schedules ? (
          <ScheduleList
            items={visible}
            now={now}
            runningIds={runningIds}
            inProgressIds={inProgressIds}
            busy={busy}
            onRun={handlers.press}
            onStop={handlers.press}
            onEdit={handlers.edit}
            alertCounts={alertCounts}
            menuKey={tileMenu?.key ?? null}
            onMenuKey={(key, x, y) => setTileMenu(key === null ? null : { key, x, y })}
          />
        ) : (
          <div className="knb-grid" ref={grid} data-dragging={dragging || undefined}>
            {gridItems}
          </div>
        )}
        {empty && (
          <p className="knb-library-empty">
            {schedules ? 'No scheduled buttons here.' : 'No buttons here yet.'}
          </p>
        )}
        {result && (
          <RunResultPanel
            ref={resultPanel}
            title={result.title}
            result={result.result}
            onClose={() => setResult(null)}
          />
        )}
      </div>
      {dialog?.kind === 'sheet' && (
        <RunSheet
          button={dialog.button}
          onCancel={() => setDialog(null)}
          onRun={(values) => void runWithValues(host, dialog.button, values)}
        />
      )}
      {dialog?.kind === 'history' && (
        <HistoryDialog
          button={dialog.button}
          autoExpand={dialog.autoExpand}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'alerts' && (
        <ButtonNotificationsDialog button={dialog.button} onClose={() => setDialog(null)} />
      )}
      {prompt && <NamePrompt request={prompt} onClose={() => setPrompt(null)} />}
      {drag.view.ghost && <DragGhost ref={ghost} {...drag.view.ghost} />}
      {tileMenu && menuButton && (
        <TileMenu
          button={menuButton}
          x={tileMenu.x}
          y={tileMenu.y}
          running={runningIds.has(menuButton.def.id)}
          unread={alertCounts[menuButton.def.id] ?? 0}
          onAction={(action) => tileAction(menuButton, action)}
          onClose={() => setTileMenu(null)}
          toggle={`[data-menu-toggle="${CSS.escape(tileMenu.key)}"]`}
        />
      )}
      {folderMenu && (
        <FolderMenu {...folderMenu} onClose={() => setFolderMenu(null)} onFolderOp={sendFolderOp} />
      )}
    </div>
  );
}

interface HostSetters {
  setBusy: (id: string | null) => void;
  setError: (message: string | null) => void;
  setResult: (panel: RunPanel | null) => void;
  setDialog: (change: Dialog | ((open: Dialog) => Dialog)) => void;
}

/** The view's state as the run actions see it. */
function useRunHost(latest: { current: LibraryViewProps }, set: HostSetters): RunHost {
  const { setBusy, setError, setResult, setDialog } = set;
  return useMemo<RunHost>(
    () => ({
      get runningIds() {
        return latest.current.runningIds;
      },
      setBusy,
      setError,
      showResult: setResult,
      openRunSheet: (button) => setDialog({ kind: 'sheet', button }),
      closeRunSheet: () => setDialog((open) => (open?.kind === 'sheet' ? null : open)),
      openHistory: (button) => setDialog({ kind: 'history', button, autoExpand: true }),
      onChanged: () => latest.current.onChanged(),
      onServiceState: (id, running) => latest.current.onServiceState(id, running),
    }),
    [latest, setBusy, setError, setResult, setDialog],
  );
}
