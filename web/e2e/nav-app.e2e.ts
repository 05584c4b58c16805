// The page's root in Chromium against the real program: a tray request to press a button taken
// while another view is open, the diagnostics opened from a failed load, a token given after a
// cancelled prompt, Escape on every dialog, and the status banner on ports of its own.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { seedToken } from './browser';
import { programFixture } from './fixture';

const fx = programFixture((home) => {
  home.addButton('hello', 'Hello', 'command: echo hello from the tray\n');
  home.addButton('off', 'Switched off', 'command: echo off\nenabled: false\n');
  home.addButton('greet', 'Greet', 'command: echo hi {{name}}\nparams:\n  - {name: name}\n');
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

test('a token given after a cancelled prompt loads the library', async () => {
  const page = await fx.browser.newPage();
  const prompts: string[] = [];
  // The first prompt is cancelled; the next one (the events socket asks again) gets the token.
  page.on('dialog', (dialog) => {
    prompts.push(dialog.message());
    void (prompts.length === 1 ? dialog.dismiss() : dialog.accept(fx.home.token));
  });
  await page.goto(fx.program.base);
  await page.getByText('Load failed: API token required').waitFor();
  await page.locator('[data-tile="/hello"]').waitFor({ timeout: 15_000 });
  expect(await page.getByText('Load failed').count()).toBe(0);
  expect(await page.getByText('No buttons here yet.').count()).toBe(0);
  expect(prompts.length).toBeGreaterThanOrEqual(2);
  await page.close();
});

test('Escape closes the dialog on top: sheet, history, notifications, editor, icons, diagnostics', async () => {
  const page = await fx.browser.newPage(seedToken(fx.home.token));
  await page.goto(fx.program.base);
  const dialogs = page.getByRole('dialog');
  const escape = async (count: number) => {
    await page.keyboard.press('Escape');
    await expect.poll(() => dialogs.count()).toBe(count);
  };

  await page.locator('[data-tile="/greet"]').click();
  await page.locator('[data-param-sheet-dialog]').waitFor();
  await escape(0);

  for (const item of ['🕘 History', /View notifications/]) {
    await page.locator('[data-tile-wrap="/hello"] .knb-tile-menu-button').click();
    await page.getByRole('menuitem', { name: item }).click();
    await dialogs.first().waitFor();
    await escape(0);
  }

  // The icon picker over the editor goes first, then the editor.
  await page.locator('[data-tile="/hello"]').dblclick();
  const editor = page.getByRole('dialog', { name: 'Button editor' });
  await editor.getByRole('tab', { name: 'Properties' }).click();
  await editor.getByTitle('Choose icon').click();
  await page.getByRole('dialog', { name: 'Choose icon' }).waitFor();
  await escape(1);
  expect(await editor.count()).toBe(1);
  await escape(0);

  await page.locator('.knb-side-row', { hasText: 'Settings' }).click();
  await page.getByRole('button', { name: 'Run diagnostics' }).click();
  await page.getByRole('dialog', { name: 'Diagnostics' }).waitFor();
  await escape(0);
  await page.close();
});

test('on ports of its own the page reaches the channel, which reports its hub down', async () => {
  // Neither the API nor the control port is the default here. The hub named does not answer:
  // the channel's control REST serves meanwhile and says "down".
  const page = await fx.browser.newPage(seedToken(fx.home.token));
  const asked: string[] = [];
  const notFound: string[] = [];
  page.on('request', (request) => {
    if (request.url().includes('/api/channel/')) asked.push(request.url());
  });
  page.on('response', (response) => {
    if (response.status() === 404) notFound.push(response.url());
  });
  await page.goto(fx.program.base);
  await page.locator('[data-tile="/hello"]').waitFor();
  await expect.poll(() => asked.length).toBeGreaterThan(0);
  await page.waitForTimeout(500);
  expect(asked[0]).toBe(`http://127.0.0.1:${fx.program.channelPort}/api/channel/hub-state`);
  expect(notFound).toEqual([]);
  await page.locator('.knb-hub-banner').waitFor();
  await page.close();

  // Inside the window the control port is the window's answer.
  const control = `http://127.0.0.1:${fx.program.channelPort}`;
  const windowPage = await fx.browser.newPage(
    fakeBridge({ apiBase: fx.program.base, token: fx.home.token, controlBase: control }),
  );
  const windowAsked: string[] = [];
  windowPage.on('request', (request) => {
    if (request.url().includes('/api/channel/')) windowAsked.push(request.url());
  });
  await windowPage.goto(fx.program.base);
  await expect.poll(() => windowAsked).toEqual([`${control}/api/channel/hub-state`]);
  await windowPage.close();
});
