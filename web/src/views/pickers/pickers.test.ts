import { describe, expect, test } from 'vitest';
import type { ParamOption } from '../../api';
import { defaultHighlight, moveHighlight, placePopup, visibleOptions } from './optionList';
import { applyPaths, removeItem } from './pickedPaths';

const options: ParamOption[] = [
  { display: 'Alpha', value: 'a' },
  { display: 'Bravo', value: 'b' },
  { display: '', value: 'cab' },
  { display: 'Delta', value: 'd' },
];

describe('combobox rows', () => {
  test.each([
    ['', 'a', ['a', 'b', 'cab', 'd']],
    ['  B ', 'a', ['a', 'b', 'cab']],
    ['b', 'b', ['b', 'cab']],
    ['zz', '', []],
    ['zz', 'd', ['d']],
    ['ta', 'gone', ['d']],
  ])('filter %j with value %j', (filter, value, expected) => {
    expect(visibleOptions(options, filter, value).map((o) => o.value)).toEqual(expected);
  });

  test('the highlight starts on the current value, else the first row, else nowhere', () => {
    expect(defaultHighlight(options, 'd')).toBe(3);
    expect(defaultHighlight(options, 'x')).toBe(0);
    expect(defaultHighlight([], 'x')).toBeNull();
  });

  test.each([
    [null, 1, 4, 0],
    [null, -1, 4, 3],
    [3, 1, 4, 3],
    [0, -1, 4, 0],
    [1, 1, 4, 2],
    [null, 1, 0, null],
  ] as const)('from %s by %i over %i rows: %s', (from, step, count, expected) => {
    expect(moveHighlight(from, step, count)).toBe(expected);
  });
});

describe('list placement', () => {
  const control = (top: number, height = 30, left = 100, width = 300) => ({
    top,
    bottom: top + height,
    left,
    width,
  });

  test('room below: opens below, 4 px under the control, as high as fits', () => {
    const place = placePopup(control(100), { width: 520 }, 1000, 800);
    expect(place).toEqual({ placement: 'below', top: 134, left: 100, width: 300, listHeight: 560 });
  });

  test('under 156 px below and more above: opens above, its bottom 4 px over the control', () => {
    // Below: 788 - 704 - 52 = 32; above: 670 - 4 - 12 - 52 = 602, limited to 560 (70 % of 800).
    const place = placePopup(control(670), { width: 520 }, 1000, 800);
    expect(place.placement).toBe('above');
    expect(place.listHeight).toBe(560);
    expect(place.top).toBe(670 - 4 - 612);
  });

  test('exactly 156 px below stays below', () => {
    // 788 - (bottom + 4) - 52 = 156 → bottom = 576.
    expect(placePopup(control(546), null, 1000, 800).placement).toBe('below');
  });

  test('width: no wider than the dialog less 16 px and the window less its margins; kept inside', () => {
    expect(placePopup(control(100, 30, 900, 400), { width: 300 }, 1000, 800)).toMatchObject({
      width: 284,
      left: 1000 - 12 - 284,
    });
    expect(placePopup(control(100, 30, -50, 400), null, 200, 800)).toMatchObject({
      width: 176,
      left: 12,
    });
  });

  test('a tiny window gives no list height but a valid place', () => {
    const place = placePopup(control(5, 10), null, 20, 40);
    expect(place.listHeight).toBe(0);
    expect(place.top).toBeGreaterThanOrEqual(12);
  });
});

describe('chosen paths', () => {
  test.each([
    ['', ['/a'], false, '/a'],
    ['/old', ['/a', '/b'], false, '/a'],
    ['/old', ['/a', '/b'], true, '/old\n/a\n/b'],
    ['/a', ['/a'], true, '/a\n/a'],
    ['/keep', [], false, '/keep'],
    [' /x \n\n', ['/y'], true, '/x\n/y'],
  ])('%j + %j (multiple %s) gives %j', (value, paths, multiple, expected) => {
    expect(applyPaths(value, paths, multiple)).toBe(expected);
  });

  test('removing takes out one item by position; the only one leaves the empty value', () => {
    expect(removeItem('/a\n/b\n/a', 2)).toBe('/a\n/b');
    expect(removeItem('/a', 0)).toBe('');
  });
});
