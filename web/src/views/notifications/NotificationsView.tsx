// All recent notifications that buttons posted, newest first, with their unread marks; kept
// current while shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  clearReadNotifications,
  errorText,
  fetchNotifications,
  markNotificationsRead,
} from '../../api';
import type { DesktopNotification } from '../../model';
import { NotificationCard } from './NotificationCard';
import { useBusyAction } from './useBusyAction';
import './NotificationsView.css';

const LIST_LIMIT = 200;
const POLL_MS = 5_000;

export function NotificationsView({ onChanged }: { onChanged?: () => void }) {
  const [list, setList] = useState<DesktopNotification[]>([]);
  const [unread, setUnread] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef(true);

  const reload = useCallback(async () => {
    try {
      const reply = await fetchNotifications(false, LIST_LIMIT);
      if (!shown.current) return;
      setList(reply.notifications);
      setUnread(reply.unread);
      setError(null);
    } catch (failure) {
      if (shown.current) setError(errorText(failure));
    }
  }, []);

  useEffect(() => {
    shown.current = true;
    void reload();
    const timer = setInterval(() => void reload(), POLL_MS);
    return () => {
      shown.current = false;
      clearInterval(timer);
    };
  }, [reload]);

  const [busy, act] = useBusyAction(async () => {
    await reload();
    onChanged?.();
  });

  return (
    <div className="knb-notifications">
      <header className="knb-notifications-header">
        <h2>Notifications</h2>
        {unread > 0 && <span className="knb-notifications-unread">{unread} unread</span>}
        <span className="knb-notifications-spacer" />
        <button
          type="button"
          className="knb-button"
          disabled={busy || unread === 0}
          onClick={() => void act(() => markNotificationsRead([], true))}
        >
          Mark all read
        </button>
        <button
          type="button"
          className="knb-button"
          disabled={busy}
          onClick={() => void act(clearReadNotifications)}
        >
          Clear read
        </button>
        <button type="button" className="knb-button" disabled={busy} onClick={() => void reload()}>
          Refresh
        </button>
      </header>
      {error !== null && (
        <div className="knb-error-text">Couldn&apos;t load notifications: {error}</div>
      )}
      {list.length === 0 ? (
        <div className="knb-notifications-empty">
          <p>No notifications yet.</p>
          <p className="knb-muted">
            When a button command posts to <code>$KNB_NOTIFY_URL</code>, it appears here and as an
            OS banner. (Runs triggered from a phone go to that phone.)
          </p>
        </div>
      ) : (
        <div className="knb-notifications-list">
          {list.map((notification) => (
            <NotificationCard
              key={notification.id}
              notification={notification}
              showSender
              onMarkRead={(read) => void act(() => markNotificationsRead([read.id]))}
            />
          ))}
        </div>
      )}
    </div>
  );
}
