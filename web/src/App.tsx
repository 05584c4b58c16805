// The page's root: the library data shared by every view, the sidebar beside one main view
// (library, notifications or settings), the status banners, and the dialogs over everything.
// What is shown depends only on this state; the page has no routes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { hideToTray, isDesktop, listenWindowEvent } from './api';
import { DiagnosticsDialog } from './app/DiagnosticsDialog';
import { useLibraryData } from './app/useLibraryData';
import { useTheme } from './app/useTheme';
import { loadIconSet } from './views/icons/iconSet';
import type { PageButton } from './model';
import { ButtonEditor } from './views/editor/ButtonEditor';
import { LibraryView, type PendingRun } from './views/library/LibraryView';
import type { LibraryDisplay, Nav } from './views/library/nav';
import { sendFolderOp } from './views/library/pageEvents';
import { NotificationsView } from './views/notifications/NotificationsView';
import { SettingsView } from './views/settings/SettingsView';
import { Sidebar, type MainView } from './views/Sidebar';
import './App.css';

const HUB_DOWN_TEXT =
  "⚠️ Can't reach the signaling server — service unavailable (retrying automatically…)";

/** The editor: closed, a new button (null), or the button being edited. */
type EditorState = { initial: PageButton | null } | null;

export function App() {
  const [themeMode, setThemeMode] = useTheme();
  const { data, reload, setServiceState, refreshUnread } = useLibraryData();
  const [nav, setNav] = useState<Nav>({ kind: 'all' });
  const [view, setView] = useState<MainView>('library');
  const [display, setDisplay] = useState<LibraryDisplay>('icons');
  const [editor, setEditor] = useState<EditorState>(null);
  const [diagnosing, setDiagnosing] = useState(false);
  const pendingRun = usePendingRun(() => setView('library'));

  useHideOnUnload();
  // The icon set loads while the library is being fetched, so tiles are mostly drawn once.
  useEffect(() => void loadIconSet(), []);

  const chooseNav = useCallback((next: Nav) => {
    setNav(next);
    setView('library');
  }, []);
  const onChanged = useCallback(() => void reload(), [reload]);
  const onEdit = useCallback((button: PageButton) => setEditor({ initial: button }), []);
  const onNew = useCallback(() => setEditor({ initial: null }), []);
  const editorFolders = useMemo(() => distinctFolders(data.buttons), [data.buttons]);

  return (
    <div className="knb-root">
      {data.hubDown && (
        <div className="knb-hub-banner" role="alert">
          {HUB_DOWN_TEXT}
        </div>
      )}
      {data.loadError !== null && (
        <div className="knb-load-error" role="alert">
          <span className="knb-load-error-text">Load failed: {data.loadError}</span>
          <button type="button" className="knb-button" onClick={() => setDiagnosing(true)}>
            Diagnose
          </button>
        </div>
      )}
      <div className="knb-body">
        <Sidebar
          buttons={data.buttons}
          folders={data.folders}
          runningIds={data.runningIds}
          unread={data.unread}
          nav={nav}
          view={view}
          onNav={chooseNav}
          onView={setView}
          onFolderOp={sendFolderOp}
        />
        <main className="knb-main">
          {view === 'library' && (
            <LibraryView
              buttons={data.buttons}
              folders={data.folders}
              broken={data.broken}
              runningIds={data.runningIds}
              inProgressIds={data.inProgressIds}
              nav={nav}
              onNav={chooseNav}
              onChanged={onChanged}
              onServiceState={setServiceState}
              onEdit={onEdit}
              onNew={onNew}
              display={display}
              onDisplay={setDisplay}
              alertCounts={data.alertCounts}
              pendingRun={pendingRun.request}
              onPendingRunDone={pendingRun.done}
            />
          )}
          {view === 'notifications' && <NotificationsView onChanged={() => void refreshUnread()} />}
          {view === 'settings' && (
            <div className="knb-settings-area">
              <SettingsView
                onDiagnose={() => setDiagnosing(true)}
                themeMode={themeMode}
                onThemeMode={setThemeMode}
              />
            </div>
          )}
        </main>
      </div>
      {editor && (
        <ButtonEditor
          initial={editor.initial}
          folders={editorFolders}
          onClose={(changed) => {
            setEditor(null);
            if (changed) void reload();
          }}
        />
      )}
      {diagnosing && <DiagnosticsDialog onClose={() => setDiagnosing(false)} />}
    </div>
  );
}

/** The distinct folders of the buttons, without the root, sorted: the editor's suggestions. */
function distinctFolders(buttons: readonly PageButton[]): string[] {
  return [
    ...new Set(buttons.map((button) => button.folder).filter((folder) => folder !== '')),
  ].sort();
}

/**
 * The tray's "run this button" requests, taken at any time: the library view is shown and then
 * presses the button.
 */
function usePendingRun(showLibrary: () => void) {
  const [request, setRequest] = useState<PendingRun | null>(null);
  const show = useRef(showLibrary);
  show.current = showLibrary;
  useEffect(() => {
    if (!isDesktop()) return;
    let seq = 0;
    let stop: (() => void) | null = null;
    let ended = false;
    listenWindowEvent('knb:pending-run', (payload) => {
      const { folder, id } = (payload ?? {}) as { folder?: unknown; id?: unknown };
      show.current();
      setRequest({
        folder: typeof folder === 'string' ? folder : '',
        id: typeof id === 'string' ? id : '',
        seq: ++seq,
      });
    }).then(
      (unlisten) => (ended ? unlisten() : (stop = unlisten)),
      () => {
        // Without the event the tray cannot press buttons; the page works on.
      },
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, []);
  const done = useCallback(() => setRequest(null), []);
  return { request, done };
}

/** Leaving or reloading the page inside the window hides the window, as a close would. */
function useHideOnUnload() {
  useEffect(() => {
    if (!isDesktop()) return;
    const hide = () => void hideToTray().catch(() => {});
    window.addEventListener('beforeunload', hide);
    return () => window.removeEventListener('beforeunload', hide);
  }, []);
}
