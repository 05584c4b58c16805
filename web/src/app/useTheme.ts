// The page's theme: light, dark, or the system's setting, kept in local storage.
import { useCallback, useLayoutEffect, useState } from 'react';

export type ThemeMode = 'light' | 'dark' | 'system';

export const THEME_STORAGE_KEY = 'knb-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

/** The stored mode; anything else, or storage that cannot be read, gives dark. */
export function storedThemeMode(read: () => string | null): ThemeMode {
  let text: string | null = null;
  try {
    text = read();
  } catch {
    // Storage refused: the default.
  }
  return text === 'light' || text === 'dark' || text === 'system' ? text : 'dark';
}

/** The palette a mode shows: system follows the operating system's setting. */
export function themeFor(mode: ThemeMode, systemDark: boolean): 'light' | 'dark' {
  return mode === 'dark' || (mode === 'system' && systemDark) ? 'dark' : 'light';
}

function systemDark(): boolean {
  return window.matchMedia?.(DARK_QUERY).matches ?? false;
}

function apply(mode: ThemeMode): void {
  document.documentElement.dataset.theme = themeFor(mode, systemDark());
}

export function useTheme(): [ThemeMode, (mode: ThemeMode) => void] {
  const [mode, setMode] = useState<ThemeMode>(() =>
    storedThemeMode(() => window.localStorage.getItem(THEME_STORAGE_KEY)),
  );

  // Before the first paint, so the page never flashes the other palette.
  useLayoutEffect(() => {
    apply(mode);
    if (mode !== 'system' || !window.matchMedia) return;
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => apply(mode);
    query.addEventListener('change', follow);
    return () => query.removeEventListener('change', follow);
  }, [mode]);

  const choose = useCallback((next: ThemeMode) => {
    setMode(next);
    try {
      window.localStorage.setItem(THEME_STORAGE_KEY, next);
    } catch {
      // Not kept: the page still shows it.
    }
  }, []);

  return [mode, choose];
}
