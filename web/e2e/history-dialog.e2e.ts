// A button's history in Chromium against the real program: runs with their outcome, output and
// the artifact a run left behind, opened or revealed from the desktop window; screenshots in both
// themes.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { screenshot, seedTheme, seedToken } from './browser';
import { programFixture } from './fixture';

const fx = programFixture((home) => {
  home.addButton(
    'report',
    'Report',
    'command: "echo making the report; printf hello > out.txt"\noutput_path: out.txt\n',
  );
  home.addButton('failing', 'Failing', 'command: "echo oops >&2; exit 3"\n');
  home.addButton('never', 'Never run', 'command: "true"\n');
});

let ran = false;
async function runOnce(): Promise<void> {
  if (ran) return;
  ran = true;
  await fx.program.rest('POST', '/api/run', { id: 'report', params: {} });
  await fx.program.rest('POST', '/api/run', { id: 'failing', params: {} });
}

async function openHistory(page: Page, key: string, title: string) {
  await page.locator(`[data-tile="${key}"]`).waitFor();
  await page.locator(`[data-tile-wrap="${key}"] .knb-tile-menu-button`).click();
  await page.getByRole('menuitem', { name: '🕘 History' }).click();
  const dialog = page.getByRole('dialog', { name: `${title} · History` });
  await dialog.waitFor();
  return dialog;
}

describe('the history dialog', () => {
  test('a run with an artifact, in a browser', async () => {
    await runOnce();
    for (const theme of ['dark', 'light'] as const) {
      const page = await fx.browser.newPage(seedToken(fx.home.token) + seedTheme(theme));
      await page.setViewportSize({ width: 1100, height: 750 });
      await page.goto(fx.program.base);
      const dialog = await openHistory(page, '/report', 'Report');
      await dialog.getByText('1 run — newest first').waitFor();
      const head = dialog.locator('.knb-history-run-head');
      expect(await head.innerText()).toMatch(/^✅\s*Success · web .+ · exit 0 · .+\s*\d+ms\s*▸$/);
      await head.click();
      expect(await dialog.locator('.knb-history-command').innerText()).toContain('printf hello');
      const artifact = dialog.locator('.knb-history-artifact');
      expect(await artifact.innerText()).toMatch(/📎 Output artifact .*out.*\.txt/);
      expect(await artifact.innerText()).toContain('5 B · ');
      expect(await artifact.innerText()).toContain('orig: ');
      expect(await artifact.innerText()).toContain('Open this file from the desktop app window.');
      expect(await dialog.locator('.knb-history-output').innerText()).toContain(
        'making the report',
      );
      await screenshot(page, `history-${theme}`);
      await dialog.getByRole('button', { name: 'Close' }).click();
      expect(await page.getByRole('dialog').count()).toBe(0);
      await page.close();
    }
  });

  test('a failed run, and a button that never ran', async () => {
    await runOnce();
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await page.goto(fx.program.base);
    const failing = await openHistory(page, '/failing', 'Failing');
    const head = failing.locator('.knb-history-run-head');
    await head.waitFor();
    expect(await head.innerText()).toMatch(/^❌\s*Failed · .+ · exit 3 · /);
    await head.click();
    expect(await failing.locator('.knb-history-output').innerText()).toContain('oops');
    await failing.getByRole('button', { name: 'Close' }).click();

    const never = await openHistory(page, '/never', 'Never run');
    await never.getByText('No runs yet. Press the button to execute it.').waitFor();
    expect(await never.getByText('0 runs — newest first').count()).toBe(1);
    await page.close();
  });

  test('inside the window the artifact opens and shows in the file manager', async () => {
    await runOnce();
    const file = (fx.home.history('report')[0]?.artifact as { file: string }).file;
    const page = await fx.browser.newPage(
      fakeBridge({
        apiBase: fx.program.base,
        token: fx.home.token,
        accept: ['open_artifact'],
        reject: { reveal_artifact: 'artifact not found' },
      }),
    );
    await page.goto(fx.program.base);
    const dialog = await openHistory(page, '/report', 'Report');
    await dialog.locator('.knb-history-run-head').click();
    await dialog.getByRole('button', { name: '열기' }).click();
    await dialog.getByRole('button', { name: '파일 관리자에서 보기' }).click();
    await dialog.getByText('artifact not found').waitFor();
    expect(await dialog.getByRole('button', { name: 'Retry' }).count()).toBe(1);
    const calls = await page.evaluate(
      () => (window as unknown as { __knbCalls: [string, unknown][] }).__knbCalls,
    );
    expect(calls.filter(([cmd]) => cmd.endsWith('_artifact'))).toEqual([
      ['open_artifact', { folder: '', id: 'report', file }],
      ['reveal_artifact', { folder: '', id: 'report', file }],
    ]);
    await page.close();
  });
});
