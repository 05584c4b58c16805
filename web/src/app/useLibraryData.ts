// The library data every view shares, kept current: buttons, folders and broken bundles, the
// running services, the unread notifications and the hub state. Reloads on events from the
// program (batched), every 10 s while the events socket is down, and when a view changed it.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  errorText,
  fetchButtons,
  fetchUnread,
  onTokenAccepted,
  serviceStates,
  startLiveUpdates,
  type FolderInfo,
  type NotificationList,
} from '../api';
import { runModeWord, unreadCountsByKey, type BrokenBundle, type PageButton } from '../model';
import { tileKey } from '../views/library/buttonFacts';
import { keepEqual, keepSameSet, keepUnchanged } from './keepUnchanged';

export interface LibraryData {
  buttons: PageButton[];
  folders: FolderInfo[];
  broken: BrokenBundle[];
  loadError: string | null;
  /** Ids of the buttons whose service runs. */
  runningIds: ReadonlySet<string>;
  /** Ids of the other buttons with a run in progress (they have nothing to stop). */
  inProgressIds: ReadonlySet<string>;
  unread: number;
  alertCounts: Readonly<Record<string, number>>;
  hubDown: boolean;
}

const EMPTY: LibraryData = {
  buttons: [],
  folders: [],
  broken: [],
  loadError: null,
  runningIds: new Set(),
  inProgressIds: new Set(),
  unread: 0,
  alertCounts: {},
  hubDown: false,
};

/**
 * The buttons the program lists as running, split by what they are: services, and the others,
 * whose one-shot runs the same listing reports while they are in progress.
 */
export function splitRunning(
  buttons: readonly PageButton[],
  running: ReadonlySet<string>,
): { services: Set<string>; runs: Set<string> } {
  const services = new Set<string>();
  const runs = new Set<string>();
  for (const { def } of buttons) {
    if (!running.has(def.id)) continue;
    (runModeWord(def) === 'service' ? services : runs).add(def.id);
  }
  return { services, runs };
}

async function runningOf(buttons: readonly PageButton[]) {
  const states = await serviceStates(buttons.map((button) => button.def.id));
  const running = new Set(states.filter((state) => state.running).map((state) => state.id));
  return splitRunning(buttons, running);
}

export function useLibraryData() {
  const [data, setData] = useState<LibraryData>(EMPTY);
  const buttons = useRef<readonly PageButton[]>([]);
  const mounted = useRef(true);

  const set = useCallback((change: (old: LibraryData) => Partial<LibraryData>) => {
    if (mounted.current) setData((old) => ({ ...old, ...change(old) }));
  }, []);

  const refreshRunning = useCallback(async () => {
    try {
      const running = await runningOf(buttons.current);
      set((old) => ({
        runningIds: keepSameSet(old.runningIds, running.services),
        inProgressIds: keepSameSet(old.inProgressIds, running.runs),
      }));
    } catch {
      // The running set stays as it was.
    }
  }, [set]);

  // Whether the last library load failed, and the reload started to mend it, if one runs.
  const failed = useRef(false);
  const mending = useRef<Promise<void> | null>(null);

  const reload = useCallback(async () => {
    try {
      const library = await fetchButtons();
      // Buttons that did not change stay the same objects, so their tiles are not drawn again.
      const kept = keepUnchanged(buttons.current, library.buttons, tileKey);
      buttons.current = kept;
      set((old) => ({
        buttons: kept,
        folders: keepUnchanged(old.folders, library.folders, (folder) => folder.path),
        broken: keepUnchanged(old.broken, library.broken, (bundle) => bundle.path ?? ''),
        loadError: null,
      }));
      failed.current = false;
    } catch (error) {
      failed.current = true;
      set(() => ({ loadError: errorText(error) }));
      return;
    }
    await refreshRunning();
  }, [set, refreshRunning]);

  // A load that failed (for want of a token, or while the program was away) is tried again as
  // soon as a token is taken or the events socket opens, not only by the 10-second reload.
  const reloadIfFailed = useCallback(() => {
    if (!failed.current || mending.current) return;
    mending.current = reload().finally(() => (mending.current = null));
  }, [reload]);

  const applyUnread = useCallback(
    (list: NotificationList) =>
      set((old) => ({
        unread: list.unread,
        alertCounts: keepEqual(old.alertCounts, unreadCountsByKey(list.notifications)),
      })),
    [set],
  );

  /** Reads the unread notifications now, after the page changed them. */
  const refreshUnread = useCallback(async () => {
    try {
      applyUnread(await fetchUnread());
    } catch {
      // The next poll tries again.
    }
  }, [applyUnread]);

  const setServiceState = useCallback((id: string, running: boolean) => {
    setData((old) => {
      const runningIds = new Set(old.runningIds);
      if (running) runningIds.add(id);
      else runningIds.delete(id);
      return { ...old, runningIds };
    });
  }, []);

  useEffect(() => {
    mounted.current = true;
    void reload();
    const stop = startLiveUpdates({
      reloadLibrary: reload,
      refreshRunning,
      onSocketOpen: reloadIfFailed,
      onHubState: (state) => set(() => ({ hubDown: state === 'down' })),
      onNotifications: applyUnread,
    });
    const stopListening = onTokenAccepted(reloadIfFailed);
    return () => {
      mounted.current = false;
      stopListening();
      stop();
    };
  }, [reload, refreshRunning, reloadIfFailed, applyUnread, set]);

  return { data, reload, setServiceState, refreshUnread };
}
