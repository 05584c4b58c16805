import { describe, expect, test } from 'vitest';
import {
  brokenKindLabel,
  brokenPath,
  cornerColors,
  cronProblem,
  describeSchedule,
  formatRelativeIn,
  formatShortDateTime,
  isOpenableArtifact,
  nextFireTime,
  normalizeButton,
  normalizeParam,
  notificationsFor,
  parseCron,
  parseHexColor,
  runModeWord,
  tileBackground,
  tileRadius,
  tileStyle,
  tileTextColor,
  toSaveShape,
  unreadCountsByKey,
  unreadIds,
  type DesktopNotification,
} from './model';

describe('buttons', () => {
  test('a listed def becomes the page form and goes back to the stored shape', () => {
    const { folder, def } = normalizeButton({
      folder: 'tools',
      def: { id: 'deploy', runMode: 'Long', color: '#ff0000', paramGroups: [], extra: { a: 1 } },
    });
    expect(folder).toBe('tools');
    expect(def.run_mode_raw).toBe('Long');
    expect(def.color_hex).toBe('#ff0000');
    expect(def).not.toHaveProperty('runMode');
    expect(def).not.toHaveProperty('color');
    expect(def).not.toHaveProperty('paramGroups');
    expect(def.extra).toEqual({ a: 1 });
    expect(runModeWord(def)).toBe('long');

    const saved = toSaveShape(def);
    expect(saved).toMatchObject({ id: 'deploy', runMode: 'Long', color: '#ff0000' });
    expect(saved).not.toHaveProperty('color_hex');
    expect(saved).not.toHaveProperty('run_mode_raw');
    expect(saved).not.toHaveProperty('param_groups'); // empty list is left out
  });

  test('defaults and the order of the run-mode keys', () => {
    expect(normalizeButton({ folder: '', def: { id: 'a' } }).def).toMatchObject({
      color_hex: '#3B82F6',
      run_mode_raw: null,
      params: [],
      param_groups: null,
    });
    const both = normalizeButton({ def: { id: 'a', run_mode: 'service', run_mode_raw: 'x' } });
    expect(both.def.run_mode_raw).toBe('service');
    expect(both.folder).toBe('');
  });

  test('param groups: blank titles disappear, collapsed only when exactly true', () => {
    const { def } = normalizeButton({
      def: {
        id: 'a',
        param_groups: [
          { title: '  Main ', collapsed: 'true' },
          { title: '   ' },
          { collapsed: true },
          { title: 'More', collapsed: true },
        ],
      },
    });
    expect(def.param_groups).toEqual([
      { title: 'Main', collapsed: false },
      { title: 'More', collapsed: true },
    ]);
    expect(toSaveShape(def).param_groups).toEqual(def.param_groups);
  });

  test('a parameter keeps exactly its page keys, camelCase first', () => {
    const param = normalizeParam({
      name: 'n',
      type: 'select',
      sourceCommand: 'ls',
      source_command: 'ignored',
      output_mode: 'lines',
      isInternal: false,
      tab_separated: true,
      min: 0,
      unknown: 'dropped',
    });
    expect(Object.keys(param)).toEqual([
      'name',
      'type',
      'default',
      'description',
      'options',
      'source_command',
      'output_mode',
      'separator',
      'is_internal',
      'tab_separated',
      'multiple',
      'min',
      'max',
      'step',
      'group',
    ]);
    expect(param).toMatchObject({
      source_command: 'ls',
      output_mode: 'lines',
      is_internal: false,
      tab_separated: true,
      min: 0,
      max: null,
      group: null,
    });
  });

  test.each([
    ['long', false, 'long'],
    ['SERVICE', false, 'service'],
    ['scheduled', false, 'scheduled'],
    ['schedule', false, 'short'],
    ['schedule', true, 'long'],
    [null, false, 'short'],
    [null, true, 'long'],
  ])('run mode %s with notify_on_done %s is %s', (raw, notify, word) => {
    expect(runModeWord({ run_mode_raw: raw, notify_on_done: notify })).toBe(word);
  });

  test.each([
    [' YAML_PARSE ', 'YAML parse'],
    ['def_invalid', 'Invalid definition'],
    ['duplicate_id', 'Duplicate id'],
    ['unreadable', 'Unreadable'],
    ['constructor', 'Broken'],
    [undefined, 'Broken'],
  ])('broken kind %s reads %s', (kind, label) => {
    expect(brokenKindLabel(kind)).toBe(label);
  });

  test('broken paths', () => {
    expect(brokenPath({ folder: 'a/b', name: 'x' })).toBe('a/b/x');
    expect(brokenPath({ folder: '', name: 'x' })).toBe('x');
  });
});

describe('time texts', () => {
  test('short date and time', () => {
    expect(formatShortDateTime(new Date(2024, 2, 5, 9, 5))).toBe('3/5 (Tue) 09:05');
    expect(formatShortDateTime(new Date(2024, 11, 29, 23, 59))).toBe('12/29 (Sun) 23:59');
  });

  const now = new Date(2024, 0, 1, 12, 0, 0);
  test.each([
    [29, 'in <1m'],
    [-600, 'in <1m'],
    [31, 'in 1m'],
    [59 * 60, 'in 59m'],
    [90 * 60, 'in 1h'],
    [47 * 3600 + 59 * 60, 'in 47h'],
    [49 * 3600, 'in 2d'],
  ])('%i seconds ahead reads %s', (seconds, text) => {
    expect(formatRelativeIn(new Date(now.getTime() + seconds * 1000), now)).toBe(text);
  });
});

describe('cron parser', () => {
  test('macros, steps and the day-of-week 7', () => {
    expect(parseCron('@Daily')).toEqual(parseCron('0 0 * * *'));
    expect(parseCron(' @ annually ')).toEqual(parseCron('0 0 1 1 *'));
    expect(parseCron('5/15 * * * *')).toMatchObject({ minute: [5, 20, 35, 50] });
    expect(parseCron('0 0 * * 7')).toMatchObject({ dow: [0], dowRestricted: true });
    expect(parseCron('0 0 * * 5-7,SUN')).toMatchObject({ dow: [0, 5, 6] });
    expect(parseCron('0 0 ? jan-MAR,Sept *')).toMatchObject({
      month: [1, 2, 3, 9],
      domRestricted: false,
    });
    expect(parseCron('0 0 1-5-9 * *')).toMatchObject({ dom: [1, 2, 3, 4, 5] });
    expect(parseCron('*/20 1,2 * * *')).toMatchObject({ minute: [0, 20, 40], hour: [1, 2] });
  });

  test.each([
    ['', 'Schedule is empty — expected 5 fields (minute hour day-of-month month day-of-week).'],
    ['@Often', 'Unknown macro “@often”. Use @yearly, @monthly, @weekly, @daily or @hourly.'],
    ['0 9 * *', 'Expected 5 fields (minute hour day-of-month month day-of-week) but got 4.'],
    ['0 9 * * * *', 'Expected 5 fields (minute hour day-of-month month day-of-week) but got 6.'],
    ['1,,2 * * * *', 'minute: Empty list item in “1,,2”.'],
    ['*/0 * * * *', 'minute: Invalid step in “*/0” — expected a positive number after “/”.'],
    ['*/+5 * * * *', 'minute: Invalid step in “*/+5” — expected a positive number after “/”.'],
    ['0 5-x * * *', 'hour: Invalid range “5-x” (allowed 0-23).'],
    ['0 22-2 * * *', 'hour: Wrap-around range “22-2” is not supported (start must be ≤ end).'],
    ['0 0 32 * *', 'day-of-month: Invalid value “32” (allowed 1-31).'],
    ['0 0 * 0 *', 'month: Invalid value “0” (allowed 1-12).'],
    ['0 0 * * mon+1', 'day-of-week: Invalid value “mon+1” (allowed 0-7).'],
    ['60 0 * * 8', 'minute: Invalid value “60” (allowed 0-59).'],
  ])('%j fails with %s', (text, message) => {
    expect(parseCron(text)).toEqual({ error: message });
  });

  test('problems', () => {
    expect(cronProblem('  ')).toBe('no schedule');
    expect(cronProblem('0 9 * * 1-5')).toBeNull();
    expect(cronProblem('x')).toBe(
      'Expected 5 fields (minute hour day-of-month month day-of-week) but got 1.',
    );
  });

  test.each([
    ['0 9 * * 1-5', 'Every month, Mon–Fri, 09:00'],
    [
      '*/5 * * * *',
      'Every month, Every day, every hour at :00/:05/:10/:15/:20/:25/:30/:35/:40/:45/:50/:55',
    ],
    ['* * * * *', 'Every month, Every day, every minute'],
    ['* 9,17 * * *', 'Every month, Every day, every minute of hour 09/17'],
    ['0 0 1 1 *', 'Jan, Day 1, 00:00'],
    ['30 8 1,15 * 1', 'Every month, Days 1/15 or Mon, 08:30'],
    ['0 0 1-31 * mon', 'Every month, day or Mon, 00:00'],
    ['0 12 * jun-aug sat,sun', 'Jun–Aug, Sun/Sat, 12:00'],
    [
      '0,30 9-13 * * *',
      'Every month, Every day, 09:00, 09:30, 10:00, 10:30, 11:00, 11:30, 12:00, 12:30, …',
    ],
    ['', ''],
    ['0 25 * * *', 'Invalid schedule: hour: Invalid value “25” (allowed 0-23).'],
  ])('%j is described as %s', (text, description) => {
    expect(describeSchedule(text)).toBe(description);
  });

  // Tuesday 5 March 2024, 09:04 local time.
  const now = new Date(2024, 2, 5, 9, 4, 30);
  test.each([
    ['0 9 * * 1-5', new Date(2024, 2, 6, 9, 0)],
    ['5 9 * * *', new Date(2024, 2, 5, 9, 5)],
    ['4 9 * * *', new Date(2024, 2, 6, 9, 4)],
    ['0 0 29 2 *', new Date(2028, 1, 29, 0, 0)],
    ['0 0 13 * 5', new Date(2024, 2, 8, 0, 0)], // either day field may match
    ['0 0 13 * *', new Date(2024, 2, 13, 0, 0)],
  ])('%s next fires at %s', (text, expected) => {
    expect(nextFireTime(text, now)).toEqual(expected);
  });

  test('schedules that never fire', () => {
    expect(nextFireTime('0 0 31 2 *', now)).toBeNull();
    expect(nextFireTime('', now)).toBeNull();
    expect(nextFireTime('0 0 * * nope', now)).toBeNull();
  });
});

describe('tile look', () => {
  test.each([
    ['#abc', [170, 187, 204]],
    ['  #3B82F6 ', [59, 130, 246]],
    ['ff0000ee', [255, 0, 0]],
    ['12zz', [0, 0, 0x12]],
    ['zz', [59, 130, 246]],
    ['', [59, 130, 246]],
    [undefined, [59, 130, 246]],
  ])('colour %j reads as %j', (text, rgb) => {
    expect(parseHexColor(text)).toEqual(rgb);
  });

  test('corner colours', () => {
    expect(cornerColors({ color_hex: '#000000', color_tl: '#ff0000' })).toBeNull();
    expect(cornerColors({ color_hex: '#000', color_tl: '#f00', color_bl: '#00f' })).toEqual([
      '#ff0000',
      '#ff0000',
      '#0000ff',
      '#0000ff',
    ]);
    expect(cornerColors({ color_hex: '#000', color_tl: '#f00', color_tr: '#00f' })).toEqual([
      '#ff0000',
      '#0000ff',
      '#ff0000',
      '#0000ff',
    ]);
    // tl and br: the middle (black mixed with red, then with white) fills tr and bl.
    expect(
      cornerColors({
        color_hex: '#000000',
        color_tl: '#ff0000',
        color_br: '#ffffff',
        color_tr: ' ',
      }),
    ).toEqual(['#ff0000', '#bf8080', '#ffffff', '#bf8080']);
  });

  test('backgrounds only ever carry #rrggbb colours', () => {
    expect(tileBackground({ color_hex: '#3B82F6' })).toBe('#3b82f6');
    expect(tileBackground({ color_hex: 'url(http://127.0.0.1:1/x.png)' })).toBe('#3b82f6');
    expect(
      tileBackground({
        color_hex: '#000',
        color_tl: 'url(a)',
        color_tr: '#fff',
        color_br: 'red;background:url(b)',
        color_bl: '#123456',
      }),
    ).toBe('linear-gradient(135deg, #3b82f6 0%, #ffffff 28%, #123456 72%, #3b82f6 100%)');
  });

  test('text colour, radius and size', () => {
    expect(tileTextColor('#ffffff')).toBe('#111827');
    expect(tileTextColor('#3B82F6')).toBe('#ffffff');
    expect([tileRadius('circle'), tileRadius('square'), tileRadius('blob')]).toEqual([999, 4, 14]);
    expect(tileStyle({ color_hex: '#fff', size: 0.2 }).transform).toBe('scale(0.5)');
    expect(tileStyle({ color_hex: '#fff', size: 0.75 }).transform).toBe('scale(0.75)');
    expect(tileStyle({ color_hex: '#fff', size: 3 }).transform).toBe('scale(1)');
    expect(tileStyle({ color_hex: '#fff', size: 1 }).transform).toBeUndefined();
    expect(tileStyle({ color_hex: '#fff' })).toMatchObject({ color: '#111827', minHeight: 110 });
  });
});

describe('notifications', () => {
  const list: DesktopNotification[] = [
    { id: '1', button_id: 'a', created_at: '2024-01-01T00:00:00Z', read: true },
    { id: '2', button_id: 'a', category_id: 'a', created_at: '2024-01-03T00:00:00Z' },
    { id: '3', category_id: 'a', created_at: '2024-01-02T00:00:00Z', read: false },
    { id: '4', button_id: 'b', category_id: 'ops', read: false },
    { id: '5', button_id: '', category_id: '__proto__' },
  ];

  test('one key, newest first', () => {
    expect(notificationsFor(list, 'a').map((n) => n.id)).toEqual(['2', '3', '1']);
  });

  test('unparsable dates keep their order', () => {
    const undated = [
      { id: 'x', button_id: 'k', created_at: 'soon' },
      { id: 'y', button_id: 'k', created_at: 'later' },
    ];
    expect(notificationsFor(undated, 'k').map((n) => n.id)).toEqual(['x', 'y']);
  });

  test('unread ids and counts per key', () => {
    expect(unreadIds(list)).toEqual(['2', '3', '4', '5']);
    expect(Object.entries(unreadCountsByKey(list)).sort()).toEqual([
      ['__proto__', 1],
      ['a', 2],
      ['b', 1],
      ['ops', 1],
    ]);
  });
});

test.each([
  ['.png', false],
  ['report.', false],
  ['Report.PDF', true],
  ['run.sh', false],
  ['archive.tar.log', true],
  ['noext', false],
])('artifact %s openable: %s', (name, openable) => {
  expect(isOpenableArtifact(name)).toBe(openable);
});
