import { describe, expect, test } from 'vitest';
import { normalizeButton, type PageParam } from '../../model';
import {
  clampNumberValues,
  groupParams,
  initialValues,
  openForRequired,
  paramLints,
  previewCommand,
  requiredNames,
  sheetStartValues,
  shownParams,
} from './paramRules';

function button(command: string, params: object[], extra: object = {}) {
  return normalizeButton({ folder: '', def: { id: 'b', title: 'B', command, params, ...extra } });
}

function params(...raw: object[]): PageParam[] {
  return button('', raw).def.params;
}

describe('lints', () => {
  test.each([
    [{ type: 'number', min: 5, max: 1 }, ['error min_gt_max min must be ≤ max']],
    [{ type: 'number', min: 1, max: 5, step: 0 }, ['error step_nonpositive step must be > 0']],
    [{ type: 'number', step: -1 }, ['error step_nonpositive step must be > 0']],
    [
      { type: 'number', min: 9, max: 2, step: 0 },
      ['error min_gt_max min must be ≤ max', 'error step_nonpositive step must be > 0'],
    ],
    [{ type: 'number', min: 1, max: 1, step: 0.5 }, []],
    [
      { type: 'string', multiple: true },
      ['warning multiple_nonfile multiple only applies to types file/upload'],
    ],
    [{ type: 'file', multiple: true }, []],
    [
      { type: 'upload', multiple: true, min: 0 },
      ['warning bounds_nonnumber min/max/step only apply to type number'],
    ],
    [
      { type: 'text', multiple: true, step: 1 },
      [
        'warning multiple_nonfile multiple only applies to types file/upload',
        'warning bounds_nonnumber min/max/step only apply to type number',
      ],
    ],
    [{ type: 'string' }, []],
  ])('%o', (raw, expected) => {
    const [param] = params({ name: 'p', ...raw });
    const lints = paramLints(param!).map((l) => `${l.severity} ${l.code} ${l.message}`);
    expect(lints).toEqual(expected);
  });
});

describe('what the sheet shows', () => {
  test('internal and device parameters are hidden but start at their defaults too', () => {
    const all = params(
      { name: 'a', type: 'string', default: 'x' },
      { name: 'who', type: 'device' },
      { name: 'hidden', type: 'command', is_internal: true, default: 7 },
      { name: 'flag', type: 'boolean', default: false },
    );
    expect(shownParams(all).map((p) => p.name)).toEqual(['a', 'flag']);
    expect(initialValues(all)).toEqual({ a: 'x', who: '', hidden: '7', flag: 'false' });
  });

  test('sections: ungrouped first, then declared groups in order, then undeclared ones as met', () => {
    const all = params(
      { name: 'a', group: 'Later' },
      { name: 'b' },
      { name: 'c', group: ' Main ' },
      { name: 'd', group: '   ' },
      { name: 'e', group: 'Later' },
      { name: 'f', group: 'Empty-free' },
    );
    const groups = [
      { title: 'Main', collapsed: true },
      { title: 'Unused', collapsed: false },
      { title: 'Main', collapsed: false },
    ];
    expect(
      groupParams(all, groups).map((s) => [s.title, s.collapsed, s.params.map((p) => p.name)]),
    ).toEqual([
      [null, false, ['b', 'd']],
      ['Main', true, ['c']],
      ['Later', false, ['a', 'e']],
      ['Empty-free', false, ['f']],
    ]);
    expect(groupParams([], null)).toEqual([]);
  });

  test('required: empty values of every type, and numbers that are not numbers', () => {
    const all = params(
      { name: 's', type: 'string' },
      { name: 'flag', type: 'boolean' },
      { name: 'n', type: 'number' },
      { name: 'm', type: 'number' },
      { name: 'hidden', type: 'string', is_internal: true },
      { name: 'who', type: 'device' },
    );
    expect(
      requiredNames(all, { s: 'x', flag: '', n: 'abc', m: '2.5', hidden: '', who: '' }),
    ).toEqual(['flag', 'n']);
    expect(requiredNames(all, { s: '', flag: 'false', n: ' 1e3 ', m: '-0' })).toEqual(['s']);
  });

  test('a shown slider without a number to start from starts at its minimum, as drawn', () => {
    const all = params(
      { name: 'none', type: 'number', min: 2, max: 9 },
      { name: 'word', type: 'number', min: 2, max: 9, default: 'abc' },
      { name: 'set', type: 'number', min: 2, max: 9, default: 5 },
      { name: 'outside', type: 'number', min: 2, max: 9, default: 40 },
      { name: 'open', type: 'number', min: 2 },
      { name: 'reversed', type: 'number', min: 9, max: 2 },
      { name: 'hidden', type: 'number', min: 2, max: 9, is_internal: true },
    );
    expect(sheetStartValues(all)).toEqual({
      none: '2',
      word: '2',
      set: '5',
      // Sent clamped, as the slider shows it.
      outside: '40',
      open: '',
      reversed: '',
      hidden: '',
    });
    expect(requiredNames(all, sheetStartValues(all))).toEqual(['open', 'reversed']);
  });

  test('collapsed sections holding a required value start open; others keep their state', () => {
    const all = params(
      { name: 'a', group: 'Needs', default: '' },
      { name: 'b', group: 'Filled', default: 'x' },
      { name: 'c', group: 'Open' },
      { name: 'd' },
    );
    const sections = groupParams(all, [
      { title: 'Needs', collapsed: true },
      { title: 'Filled', collapsed: true },
    ]);
    const required = requiredNames(all, initialValues(all));
    expect(required).toEqual(['a', 'c', 'd']);
    expect(openForRequired(sections, required)).toEqual({ Needs: false });
  });
});

describe('clamping', () => {
  const all = params(
    { name: 'n', type: 'number', min: 1, max: 10 },
    { name: 'flipped', type: 'number', min: 10, max: 1 },
    { name: 'open', type: 'number', min: 1 },
    { name: 's', type: 'string', min: 1, max: 2 },
  );

  test.each([
    ['12', '10'],
    ['-3', '1'],
    ['05', '5'],
    ['2.5', '2.5'],
    ['', ''],
    ['abc', 'abc'],
  ])('%s within 1..10 gives %s', (value, expected) => {
    expect(clampNumberValues(all, { n: value }).n).toBe(expected);
  });

  test('bounds out of order, a single bound and other types leave values alone', () => {
    expect(clampNumberValues(all, { n: '3', flipped: '99', open: '-5', s: '7' })).toEqual({
      n: '3',
      flipped: '99',
      open: '-5',
      s: '7',
    });
  });
});

describe('preview', () => {
  test('values fill placeholders, unused parameters are appended quoted, internal ones are not', () => {
    const b = button('echo {{who}} and {{who}}', [
      { name: 'who', type: 'string' },
      { name: 'tail', type: 'string', default: 'dflt' },
      { name: 'secret', type: 'string', is_internal: true, default: 's' },
    ]);
    expect(previewCommand(b, { who: "it's", tail: '' })).toBe(
      `echo 'it'\\''s' and 'it'\\''s' 'dflt'`,
    );
  });

  test('no placeholders: the command, a space and each value quoted', () => {
    const b = button('ls', [{ name: 'a' }, { name: 'b' }]);
    expect(previewCommand(b, { a: 'x', b: 'y' })).toBe(`ls 'x' 'y'`);
  });

  test('multi-value parameters give one word per item, or a pair of quotes when empty', () => {
    const b = button('convert {{imgs}}', [
      { name: 'imgs', type: 'image' },
      { name: 'files', type: 'file', multiple: true },
      { name: 'one', type: 'file' },
    ]);
    expect(previewCommand(b, { imgs: ' /a.png \n\n/b c.png', files: '', one: '/x\n/y' })).toBe(
      `convert '/a.png' '/b c.png' '' '/x\n/y'`,
    );
  });

  test('an empty command shows the values alone, or "(empty)"', () => {
    expect(previewCommand(button('', [{ name: 'a' }]), { a: 'v' })).toBe(`'v'`);
    expect(previewCommand(button('', []), {})).toBe('(empty)');
  });

  test('replacement patterns in values are copied as they are', () => {
    const b = button('echo {{a}}', [{ name: 'a' }]);
    expect(previewCommand(b, { a: '$& $1 $$' })).toBe(`echo '$& $1 $$'`);
  });
});
