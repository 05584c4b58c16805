import { expect, test } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { createElement } from 'react';
import { notificationCountText } from './ButtonNotificationsDialog';
import { NotificationCard, senderLine } from './NotificationCard';
import { relativeAge } from './relativeAge';
import { UnreadBadge, unreadTooltip } from './UnreadBadge';

const NOW = Date.parse('2025-01-06T12:00:00Z');
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

test.each([
  [59, 'just now'],
  [60, '1 min ago'],
  [3_599, '59 min ago'],
  [3_600, '1 hr ago'],
  [86_399, '23 hr ago'],
  [86_400, '1 d ago'],
  [-300, 'just now'],
])('an age of %i s reads %j', (seconds, text) => {
  expect(relativeAge(ago(seconds), NOW)).toBe(text);
});

test('a time that is not a time has no age', () => {
  expect(relativeAge('soon', NOW)).toBe('');
  expect(relativeAge(undefined, NOW)).toBe('');
});

test('the sender line names the button and the group that are present', () => {
  expect(senderLine({ id: '1', button_id: 'b', category_id: 'g' })).toBe('Button b · Group g');
  expect(senderLine({ id: '1', category_id: 'g' })).toBe('Group g');
  expect(senderLine({ id: '1' })).toBe('');
});

test('counts and tooltips without a plural s for one', () => {
  expect(unreadTooltip(1)).toBe('1 unread notification');
  expect(unreadTooltip(3)).toBe('3 unread notifications');
  expect(notificationCountText(1)).toBe('1 notification — newest first');
  expect(notificationCountText(0)).toBe('0 notifications — newest first');
});

test('the badge is drawn only for a count above 0', () => {
  expect(renderToStaticMarkup(createElement(UnreadBadge, { count: 0 }))).toBe('');
  const badge = renderToStaticMarkup(createElement(UnreadBadge, { count: 2 }));
  expect(badge).toContain('aria-label="Unread notifications: 2"');
  expect(badge).toContain('title="2 unread notifications"');
});

test('a card shows texts as text, "(no title)" for an empty title, "New" while unread', () => {
  const card = renderToStaticMarkup(
    createElement(NotificationCard, {
      notification: { id: 'n', title: '', body: '<img src=x onerror=alert(1)>', read: false },
    }),
  );
  expect(card).toContain('(no title)');
  expect(card).toContain('New');
  expect(card).toContain('&lt;img src=x onerror=alert(1)&gt;');
  const read = renderToStaticMarkup(
    createElement(NotificationCard, { notification: { id: 'n', title: 'T', read: true } }),
  );
  expect(read).not.toContain('New');
});
