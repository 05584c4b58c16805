import { describe, expect, test } from 'vitest';
import { scheduleFacts, scheduleLine, scheduleTooltip } from '../history/ScheduleList';
import { tileLabel, tileStatus, tileTooltip } from './ButtonTile';
import { notFoundText } from './LibraryView';
import { folderOpOf } from './pageEvents';
import { button } from './testButtons';

describe('a button tile', () => {
  test.each([
    [button('', 'a'), 'a — double-click to edit'],
    [button('tools', 'a'), 'tools/a — double-click to edit'],
    [
      button('tools', 'a', { enabled: false }),
      'tools/a — disabled (enabled: false). Right-click or ••• → Edit to enable it again.',
    ],
  ])('tooltip %#', (b, tooltip) => {
    expect(tileTooltip(b)).toBe(tooltip);
  });

  // busy, service running, one-shot run in progress -> label
  test.each([
    [false, false, false, 'Deploy'],
    [false, true, false, 'Deploy'],
    [true, false, false, 'Starting…'],
    [true, true, false, 'Stopping…'],
    // A press whose run the program already lists reads as the button, not as "Starting…".
    [true, false, true, 'Deploy'],
  ])('label when busy %s, running %s, in progress %s', (busy, running, inProgress, label) => {
    const b = button('', 'a', { title: 'Deploy' });
    expect(tileLabel(b, busy, running, inProgress)).toBe(label);
  });

  test.each([
    [{ enabled: false, runMode: 'service' }, true, false, '⏸ disabled'],
    [{ runMode: 'service' }, true, false, '● running — tap to stop'],
    [{ runMode: 'service' }, false, false, 'tap to start'],
    [{ runMode: 'Service' }, false, false, 'tap to start'],
    // A one-shot run in progress has nothing to stop.
    [{ runMode: 'long' }, false, true, '● running'],
    [{}, false, false, null],
  ])('state line of %j (running %s, in progress %s)', (def, running, inProgress, status) => {
    expect(tileStatus(button('', 'a', def), running, inProgress)).toBe(status);
  });
});

describe('a schedule row', () => {
  const now = new Date(2025, 0, 6, 8, 30);

  test('the next run only for an enabled schedule without a problem', () => {
    const on = scheduleFacts(button('', 'a', { schedule: '0 9 * * *' }), now);
    expect(on).toMatchObject({ enabled: true, disabled: false, problem: null });
    expect(on.next).toEqual(new Date(2025, 0, 6, 9, 0));
    expect(
      scheduleFacts(button('', 'a', { schedule: '0 9 * * *', schedule_enabled: false }), now),
    ).toMatchObject({ enabled: false, next: null });
    expect(scheduleFacts(button('', 'a', { schedule: '' }), now)).toMatchObject({
      problem: 'no schedule',
      next: null,
    });
  });

  test('the second line: problem or words, then folder and tags', () => {
    const line = (folder: string, def: Record<string, unknown>) => {
      const b = button(folder, 'a', def);
      return scheduleLine(b, scheduleFacts(b, now));
    };
    expect(line('', { schedule: '' })).toBe('⚠ no schedule');
    expect(line('ops', { schedule: '0 9 * * 1-5', tags: ['a', 'b'] })).toBe(
      'Every month, Mon–Fri, 09:00 · ops · #a #b',
    );
  });

  test('the tooltip of a disabled row says to edit it', () => {
    expect(scheduleTooltip(button('x', 'a', { enabled: false }))).toBe(
      'x/a — disabled (enabled: false). Edit to enable it again.',
    );
  });
});

test('a tray press for an unknown button names it', () => {
  expect(notFoundText('tools', 'deploy')).toBe('Button not found: tools/deploy');
  expect(notFoundText('', 'deploy')).toBe('Button not found: deploy');
});

test('folder operations without an op or a folder are ignored', () => {
  const op = (detail: unknown) => folderOpOf(new CustomEvent('knb:folder-op', { detail }));
  expect(op({ op: 'create', folder: '' })).toEqual({ op: 'create', folder: '' });
  expect(op({ op: 'rename', folder: 'a/b' })).toEqual({ op: 'rename', folder: 'a/b' });
  expect(op({ op: 'move', folder: 'a' })).toBeNull();
  expect(op({ op: 'delete' })).toBeNull();
  expect(op(null)).toBeNull();
});
