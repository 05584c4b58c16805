// The red count of a button's unread notifications on tiles and schedule rows.
import type { CSSProperties } from 'react';
import './UnreadBadge.css';

export interface UnreadBadgeProps {
  count: number;
  /** Placement styles (for example a position over a tile's corner). */
  style?: CSSProperties;
}

export function unreadTooltip(count: number): string {
  return `${count} unread notification${count === 1 ? '' : 's'}`;
}

export function UnreadBadge({ count, style }: UnreadBadgeProps) {
  if (!(count > 0)) return null;
  return (
    <span
      className="knb-unread-badge"
      style={style}
      role="img"
      aria-label={`Unread notifications: ${count}`}
      title={unreadTooltip(count)}
    >
      {count}
    </span>
  );
}
