// The notifications of one button (by its id as sender or group), which it marks read when it
// opens; the list keeps showing them as they were, beside how many it marked.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  clearReadNotifications,
  errorText,
  fetchNotifications,
  markNotificationsRead,
} from '../../api';
import { CloseFooter, Modal } from '../../app/Modal';
import {
  notificationsFor,
  unreadIds,
  type DesktopNotification,
  type PageButton,
} from '../../model';
import { buttonTitle } from '../library/buttonFacts';
import { isUnread, NotificationCard } from './NotificationCard';
import { useBusyAction } from './useBusyAction';
import './ButtonNotificationsDialog.css';

const SEARCHED = 300;

export function notificationCountText(count: number): string {
  return `${count} notification${count === 1 ? '' : 's'} — newest first`;
}

export interface ButtonNotificationsDialogProps {
  button: PageButton;
  onClose: () => void;
}

export function ButtonNotificationsDialog({ button, onClose }: ButtonNotificationsDialogProps) {
  const { def } = button;
  const [list, setList] = useState<DesktopNotification[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [marked, setMarked] = useState(0);
  const [confirming, setConfirming] = useState(false);
  const open = useRef(true);

  const load = useCallback(
    async (marking: boolean) => {
      try {
        const reply = await fetchNotifications(false, SEARCHED);
        const mine = notificationsFor(reply.notifications, def.id);
        if (!open.current) return;
        setList(mine);
        setError(null);
        const ids = unreadIds(mine);
        if (marking && ids.length > 0) {
          await markNotificationsRead(ids);
          if (open.current) setMarked(ids.length);
        }
      } catch (failure) {
        if (open.current) setError(errorText(failure));
      }
    },
    [def.id],
  );

  useEffect(() => {
    open.current = true;
    void load(true);
    return () => {
      open.current = false;
    };
  }, [load]);

  const [busy, act] = useBusyAction(() => load(false));

  const unread = list?.filter(isUnread).length ?? 0;
  const read = (list?.length ?? 0) - unread;
  const markAll = () =>
    act(async () => {
      const ids = unreadIds(list ?? []);
      if (ids.length === 0) return;
      await markNotificationsRead(ids);
      setMarked(ids.length);
    });

  return (
    <Modal label={`${buttonTitle(def)} · Notifications`} onClose={onClose} width={520}>
      <h3 className="knb-button-alerts-title">{buttonTitle(def)} · Notifications</h3>
      <div className="knb-button-alerts-bar">
        <span>{notificationCountText(list?.length ?? 0)}</span>
        {unread > 0 && <span className="knb-button-alerts-unread">{unread} unread</span>}
        {marked > 0 && <span className="knb-muted">· {marked} marked as read</span>}
        <span className="knb-button-alerts-spacer" />
        <button
          type="button"
          className="knb-button"
          disabled={busy || unread === 0}
          onClick={() => void markAll()}
        >
          Mark all read
        </button>
        {confirming ? (
          <>
            <button
              type="button"
              className="knb-button knb-danger"
              disabled={busy}
              title="Deletes read notifications for every button — the server has no per-button clear."
              onClick={() => {
                setConfirming(false);
                void act(clearReadNotifications);
              }}
            >
              Confirm — clears read for ALL buttons
            </button>
            <button
              type="button"
              className="knb-button"
              disabled={busy}
              onClick={() => setConfirming(false)}
            >
              Cancel
            </button>
          </>
        ) : (
          <button
            type="button"
            className="knb-button"
            disabled={busy || read === 0}
            title="Read notifications are cleared server-wide (all buttons) — the REST API has no per-button clear."
            onClick={() => setConfirming(true)}
          >
            Clear read (all)
          </button>
        )}
        <button
          type="button"
          className="knb-button"
          disabled={busy}
          onClick={() => void act(async () => {})}
        >
          Refresh
        </button>
      </div>
      {error !== null && (
        <div className="knb-error-text">Couldn&apos;t load notifications: {error}</div>
      )}
      {list === null && error === null && <div className="knb-muted">Loading…</div>}
      {list !== null && list.length === 0 && (
        <div className="knb-button-alerts-empty">
          <p>No notifications for this button yet.</p>
          <p className="knb-muted">
            When this button&apos;s command posts to <code>/api/notify</code> with{' '}
            <code>button_id &quot;{def.id}&quot;</code>, the alert appears here. (Runs triggered
            from a phone go to that phone.)
          </p>
        </div>
      )}
      <div className="knb-button-alerts-list">
        {list?.map((notification) => (
          <NotificationCard key={notification.id} notification={notification} />
        ))}
      </div>
      <CloseFooter onClose={onClose} />
    </Modal>
  );
}
