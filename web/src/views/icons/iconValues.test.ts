import { beforeAll, describe, expect, test } from 'vitest';
import { Circle, Folder, House, icons, RefreshCw, Trash, TriangleAlert, Zap } from 'lucide-react';
import {
  allIconNames,
  curatedIconGroups,
  iconForm,
  iconName,
  iconPage,
  isCurrentIcon,
  lucideValue,
  resolveIcon,
  searchIcons,
} from './iconValues';
import { loadIconSet } from './iconSet';

beforeAll(async () => {
  await loadIconSet();
});

describe('icon values', () => {
  test.each([
    ['lucide:zap', 'zap', Zap],
    ['lucide:Zap', 'zap', Zap],
    ['  lucide: Zap  ', 'zap', Zap],
    ['zap', 'zap', Zap],
    ['Zap', 'circle', Circle],
    ['Lucide:zap', 'circle', Circle],
    ['lucide:', 'circle', Circle],
    ['', 'circle', Circle],
    ['folder', 'folder', Folder],
    ['refresh-cw', 'refresh-cw', RefreshCw],
    ['no-such-icon', 'no-such-icon', Circle],
    ['https://example.com/a.png', 'circle', Circle],
    ['res:cover.png', 'circle', Circle],
    // Alias names of the icon set draw their current icon.
    ['alert-triangle', 'alert-triangle', TriangleAlert],
    ['lucide:home', 'home', House],
    ['trash-2', 'trash-2', Trash],
  ])('%j asks for %s', (value, name, icon) => {
    expect(iconName(value)).toBe(name);
    expect(resolveIcon(value)).toBe(icon);
  });

  test('exports of the icon set that are not icons are never drawn', () => {
    for (const value of ['icon', 'icons', 'lucide-provider', 'create-lucide-icon', 'constructor']) {
      expect(resolveIcon(value)).toBe(Circle);
    }
  });

  test.each([
    ['https://x/y.png', 'url'],
    ['http://x/y.png', 'url'],
    ['res:a.png', 'resource'],
    ['lucide:zap', 'lucide'],
    ['ftp://x', 'lucide'],
  ])('%s is drawn as %s', (value, form) => {
    expect(iconForm(value)).toBe(form);
  });

  test('the picker stores lower-case lucide values', () => {
    expect(lucideValue('Zap')).toBe('lucide:zap');
  });

  test('a picker cell is current only for a Lucide value', () => {
    expect(isCurrentIcon('zap', 'zap')).toBe(true);
    expect(isCurrentIcon('lucide:zap', 'zap')).toBe(true);
    expect(isCurrentIcon('https://example.com/circle.png', 'circle')).toBe(false);
    expect(isCurrentIcon('res:x.png', 'circle')).toBe(false);
  });
});

describe('the icon catalogue', () => {
  test('eight groups of 106 names; the one the set lacks draws the circle', () => {
    expect(curatedIconGroups.map((group) => `${group.name} ${group.icons.length}`)).toEqual([
      'Actions 8',
      'Dev 12',
      'Files 14',
      'Media 8',
      'Comms 12',
      'Status 14',
      'UI 20',
      'Misc 18',
    ]);
    const missing = curatedIconGroups
      .flatMap((group) => group.icons)
      .filter((name) => resolveIcon(name) === Circle && name !== 'circle');
    expect(missing).toEqual(['github']);
  });

  test('the full list holds every icon of the set once, sorted, each drawing itself', () => {
    const names = allIconNames();
    expect(names.length).toBe(Object.keys(icons).length);
    expect(new Set(names).size).toBe(names.length);
    expect([...names].sort()).toEqual(names);
    const drawn = new Set(names.map((name) => resolveIcon(name)));
    expect(drawn.size).toBe(names.length);
    expect(names).toContain('a-arrow-down');
    // Lucide's own names where digits cannot be split back by a rule.
    expect(names).toContain('arrow-down-0-1');
    expect(names).toContain('clock-10');
    expect(names).toContain('axis-3d');
    expect(allIconNames()).toBe(names);
  });

  test('search: lower-cased substring, in list order, within the limit', () => {
    expect(searchIcons('   ')).toEqual([]);
    const withArrow = allIconNames().filter((name) => name.includes('arrow'));
    expect(searchIcons(' ARROW ', 200)).toEqual(withArrow.slice(0, 200));
    expect(searchIcons('arrow')).toEqual(withArrow.slice(0, 60));
    expect(searchIcons('e', 200)).toHaveLength(200);
    expect(searchIcons('no-icon-is-called-this')).toEqual([]);
  });

  test('pages of 200: the last holds the remainder, a page past the end shows the last', () => {
    const names = Array.from({ length: 1807 }, (_, i) => `n${i}`);
    expect(iconPage(names, 0)).toMatchObject({ page: 0, pages: 10 });
    expect(iconPage(names, 9).names).toHaveLength(7);
    expect(iconPage(names, 42).page).toBe(9);
    expect(iconPage([], 3)).toEqual({ names: [], page: 0, pages: 1 });
  });
});
