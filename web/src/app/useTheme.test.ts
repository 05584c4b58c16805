import { expect, test } from 'vitest';
import { storedThemeMode, themeFor } from './useTheme';

test.each([
  ['light', 'light'],
  ['dark', 'dark'],
  ['system', 'system'],
  ['blue', 'dark'],
  ['Light', 'dark'],
  [null, 'dark'],
])('the stored text %j gives %s', (text, mode) => {
  expect(storedThemeMode(() => text)).toBe(mode);
});

test('storage that cannot be read gives dark', () => {
  expect(
    storedThemeMode(() => {
      throw new Error('denied');
    }),
  ).toBe('dark');
});

test.each([
  ['dark', false, 'dark'],
  ['light', true, 'light'],
  ['system', true, 'dark'],
  ['system', false, 'light'],
] as const)('%s with a dark system %s shows %s', (mode, dark, theme) => {
  expect(themeFor(mode, dark)).toBe(theme);
});
