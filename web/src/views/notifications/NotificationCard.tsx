// One notification as a card: its title, whether it is new, its age, subtitle and body, and the
// button or group that sent it. Every text is shown as text.
import type { DesktopNotification } from '../../model';
import { relativeAge } from './relativeAge';
import './NotificationCard.css';

/** Unread as the program lists it: `read` false or absent. */
export function isUnread(notification: DesktopNotification): boolean {
  return notification.read === false || notification.read === undefined;
}

/** "Button <id> · Group <id>", each part only when present; empty when neither is. */
export function senderLine(notification: DesktopNotification): string {
  return [
    notification.button_id ? `Button ${notification.button_id}` : '',
    notification.category_id ? `Group ${notification.category_id}` : '',
  ]
    .filter((part) => part !== '')
    .join(' · ');
}

export interface NotificationCardProps {
  notification: DesktopNotification;
  /** Shows the sending button and group. */
  showSender?: boolean;
  /** Marks an unread card read; a read card does nothing. */
  onMarkRead?: (notification: DesktopNotification) => void;
}

export function NotificationCard({ notification, showSender, onMarkRead }: NotificationCardProps) {
  const unread = isUnread(notification);
  const sender = showSender ? senderLine(notification) : '';
  const clickable = unread && onMarkRead !== undefined;
  return (
    <div
      className="knb-notification"
      data-unread={unread || undefined}
      data-notification={notification.id}
      role={clickable ? 'button' : undefined}
      tabIndex={clickable ? 0 : undefined}
      onClick={clickable ? () => onMarkRead(notification) : undefined}
      onKeyDown={
        clickable
          ? (event) => {
              if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                onMarkRead(notification);
              }
            }
          : undefined
      }
    >
      <div className="knb-notification-head">
        <strong className="knb-notification-title">{notification.title || '(no title)'}</strong>
        {unread && <span className="knb-notification-new">New</span>}
        <span className="knb-notification-age">{relativeAge(notification.created_at)}</span>
      </div>
      {notification.subtitle && (
        <div className="knb-notification-subtitle">{notification.subtitle}</div>
      )}
      {notification.body && <div className="knb-notification-body">{notification.body}</div>}
      {sender !== '' && <div className="knb-notification-sender">{sender}</div>}
    </div>
  );
}
