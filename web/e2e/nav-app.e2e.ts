// The page's root in Chromium against the real program: a tray request to press a button taken
// while another view is open, and the diagnostics opened from a failed load.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { programFixture } from './fixture';

const fx = programFixture((home) => {
  home.addButton('hello', 'Hello', 'command: echo hello from the tray\n');
  home.addButton('off', 'Switched off', 'command: echo off\nenabled: false\n');
});

async function inWindow(): Promise<Page> {
  const page = await fx.browser.newPage(
    fakeBridge({ apiBase: fx.program.base, token: fx.home.token }),
  );
  await page.goto(fx.program.base);
  await page.locator('[data-tile="/hello"]').waitFor();
  return page;
}

function emit(page: Page, event: string, payload: unknown): Promise<number> {
  return page.evaluate(
    ([name, detail]) =>
      (window as unknown as { __knbEmit: (e: unknown, p: unknown) => number }).__knbEmit(
        name,
        detail,
      ),
    [event, payload] as const,
  );
}

function commands(page: Page): Promise<[string, Record<string, unknown>][]> {
  return page.evaluate(
    () => (window as unknown as { __knbCalls: [string, Record<string, unknown>][] }).__knbCalls,
  );
}

test('a tray press while Settings is open shows the library and runs the button', async () => {
  const page = await inWindow();
  await page.locator('.knb-side-row', { hasText: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  expect(await emit(page, 'knb:pending-run', { folder: '', id: 'hello' })).toBe(1);
  await page.getByText('Hello — exit 0 in').waitFor();
  expect(await page.locator('.knb-run-result').innerText()).toContain('hello from the tray');
  expect((await commands(page)).filter(([cmd]) => cmd === 'run_button')).toEqual([
    ['run_button', { id: 'hello', params: {} }],
  ]);

  // A request for a button the page does not know, and one for a disabled button.
  await emit(page, 'knb:pending-run', { folder: 'tools', id: 'gone' });
  await page.getByText('Error: Button not found: tools/gone').waitFor();
  await emit(page, 'knb:pending-run', { folder: '', id: 'gone' });
  await page.getByText('Error: Button not found: gone').waitFor();
  await emit(page, 'knb:pending-run', { folder: '', id: 'off' });
  await page.waitForTimeout(300);
  expect((await commands(page)).filter(([cmd]) => cmd === 'run_button')).toHaveLength(1);
  await page.close();
});

test('the notifications view also gives way to a tray press', async () => {
  const page = await inWindow();
  await page.locator('.knb-side-row', { hasText: 'Notifications' }).click();
  await page.getByRole('heading', { name: 'Notifications' }).waitFor();
  await emit(page, 'knb:pending-run', { folder: '', id: 'hello' });
  await page.getByText('Hello — exit 0 in').waitFor();
  await page.close();
});

test('a failed load offers the diagnostics, which name what failed', async () => {
  const page = await fx.browser.newPage();
  page.on('dialog', (dialog) => void dialog.accept('not-the-token'));
  await page.goto(fx.program.base);
  await page.getByText('Load failed: Invalid token — reload and try again').waitFor();
  await page.getByRole('button', { name: 'Diagnose' }).click();
  const dialog = page.getByRole('dialog', { name: 'Diagnostics' });
  await dialog.getByText('❌ fetchButtons(): Invalid token — reload and try again').waitFor();
  const lines = await dialog.locator('.knb-diagnostics-lines > div').allInnerTexts();
  expect(lines.slice(0, 3)).toEqual([
    `frontend: ${fx.program.base}/`,
    'in desktop window: NO (browser mode)',
    '❌ not in the desktop window: window command checks skipped',
  ]);
  await dialog.getByRole('button', { name: 'Close' }).click();
  expect(await page.getByRole('dialog').count()).toBe(0);
  await page.close();
});
