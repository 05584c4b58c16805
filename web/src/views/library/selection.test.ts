import { describe, expect, test } from 'vitest';
import { tileKey } from './buttonFacts';
import type { Nav } from './nav';
import { buttonsUnder, folderTiles, headerTitle, scheduleRows, visibleButtons } from './selection';
import { button, folderRecord } from './testButtons';

const library = [
  button('', 'root-short', { runMode: 'short', tags: ['ops'] }),
  button('a', 'a-long', { notify_on_done: true }),
  button('a/b', 'ab-service', { runMode: 'service' }),
  button('a/b/c', 'abc-cap-service', { runMode: 'Service', tags: ['#x'] }),
  button('', 'sched', { runMode: 'scheduled', schedule: '0 9 * * *', notify_on_done: false }),
  button('z', 'tagged', { tags: ['ops', 'Deploy'], command: 'make DEPLOY' }),
];

function ids(nav: Nav, search = '', running = new Set<string>()): string[] {
  return visibleButtons(library, nav, running, search).map((b) => b.def.id);
}

describe('the buttons of a selection', () => {
  test.each<[Nav, string[], string]>([
    [{ kind: 'all' }, library.map((b) => b.def.id), 'All buttons'],
    [{ kind: 'root' }, ['root-short', 'sched'], 'Root'],
    [{ kind: 'folder', folder: 'a' }, ['a-long'], 'a'],
    [{ kind: 'folder', folder: 'a/b' }, ['ab-service'], 'b'],
    [{ kind: 'services' }, ['ab-service'], 'Services'],
    [{ kind: 'scheduled' }, ['sched'], 'Scheduled'],
    [{ kind: 'mode', mode: 'short' }, ['root-short', 'tagged'], 'Immediate'],
    [{ kind: 'mode', mode: 'long' }, ['a-long'], 'Long Running'],
    [{ kind: 'tag', tag: 'ops' }, ['root-short', 'tagged'], '#ops'],
  ])('%j', (nav, expected, title) => {
    expect(ids(nav)).toEqual(expected);
    expect(headerTitle(nav)).toBe(title);
  });

  test('running: the ids in the running set', () => {
    expect(ids({ kind: 'running' }, '', new Set(['ab-service', 'gone']))).toEqual(['ab-service']);
  });

  test('the search matches title, command or a tag, ignoring case; "#" is part of the word', () => {
    expect(ids({ kind: 'all' }, '  deploy ')).toEqual(['tagged']);
    expect(ids({ kind: 'all' }, 'OPS')).toEqual(['root-short', 'tagged']);
    expect(ids({ kind: 'all' }, '#ops')).toEqual([]);
    expect(ids({ kind: 'all' }, '#x')).toEqual(['abc-cap-service']);
    expect(ids({ kind: 'root' }, 'echo sched')).toEqual(['sched']);
  });

  test('a root button has a key beginning with "/"', () => {
    expect(tileKey(library[0]!)).toBe('/root-short');
    expect(tileKey(library[2]!)).toBe('a/b/ab-service');
  });
});

describe('folder tiles', () => {
  const folders = [folderRecord('m'), folderRecord('a/r'), folderRecord('q/deep/er')];

  test('direct children of the shown folder, from buttons first and then records', () => {
    expect(folderTiles(library, folders, { kind: 'root' }, 'icons')).toEqual(['a', 'm', 'z']);
    expect(folderTiles(library, folders, { kind: 'folder', folder: 'a' }, 'icons')).toEqual([
      'a/b',
      'a/r',
    ]);
    // A folder known only as part of a deeper path is no tile.
    expect(folderTiles(library, folders, { kind: 'folder', folder: 'q' }, 'icons')).toEqual([]);
  });

  test('only for the root and folder selections in the icons display', () => {
    expect(folderTiles(library, folders, { kind: 'all' }, 'icons')).toEqual([]);
    expect(folderTiles(library, folders, { kind: 'root' }, 'schedules')).toEqual([]);
  });

  test('by order when either has one (none counts as 1e9), equal orders keep found order', () => {
    const ordered = [
      folderRecord('d', { order: 5 }),
      folderRecord('c', { order: 5 }),
      folderRecord('b'),
      folderRecord('a', { order: 999_999_999 }),
      folderRecord('e', { order: 2_000_000_000 }),
    ];
    expect(folderTiles([], ordered, { kind: 'root' }, 'icons')).toEqual(['d', 'c', 'a', 'b', 'e']);
  });

  test('a folder tile counts the buttons of every deeper level', () => {
    expect(buttonsUnder(library, 'a')).toBe(3);
    expect(buttonsUnder(library, 'a/b')).toBe(2);
    expect(buttonsUnder(library, 'ab')).toBe(0);
  });
});

describe('the schedule list order', () => {
  test('enabled first, then by next run, none last; other modes left out', () => {
    const now = new Date(2025, 0, 6, 8, 30);
    const rows = scheduleRows(
      [
        button('', 'paused-soon', {
          runMode: 'scheduled',
          schedule: '45 8 * * *',
          schedule_enabled: false,
        }),
        button('', 'broken', { runMode: 'scheduled', schedule: 'nope' }),
        button('', 'late', { runMode: 'scheduled', schedule: '0 22 * * *' }),
        button('', 'early', { runMode: 'scheduled', schedule: '0 9 * * *' }),
        button('', 'never', { runMode: 'scheduled', schedule: '0 0 31 2 *' }),
        button('', 'plain', { runMode: 'short', schedule: '0 1 * * *' }),
      ],
      now,
    );
    expect(rows.map((b) => b.def.id)).toEqual(['early', 'late', 'broken', 'never', 'paused-soon']);
  });
});
