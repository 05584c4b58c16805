import { Circle, Zap } from 'lucide-react';
import { expect, test } from 'vitest';
import { iconSet, loadIconSet } from './iconSet';
import { allIconNames, resolveIcon, searchIcons } from './iconValues';

test('until the icon set has loaded every value draws the circle and no name is listed', async () => {
  expect(iconSet()).toBeNull();
  expect(resolveIcon('zap')).toBe(Circle);
  expect(allIconNames()).toEqual([]);
  expect(searchIcons('zap')).toEqual([]);

  const loading = loadIconSet();
  expect(loadIconSet()).toBe(loading);
  const set = await loading;
  expect(iconSet()).toBe(set);
  expect(resolveIcon('zap')).toBe(Zap);
  expect(allIconNames()).toBe(set.names);
});
