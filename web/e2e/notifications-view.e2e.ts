// Notifications in Chromium against the real program: the sidebar's unread count, the view with
// marking read and clearing, a button's own dialog with its badge, texts shown as text, and
// screenshots in both themes.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, seedTheme, seedToken } from './browser';
import { programFixture } from './fixture';

const fx = programFixture((home) => {
  home.addButton('backup', 'Backup', 'command: "true"\n');
  home.addButton('other', 'Other', 'command: "true"\n');
});

/** Clears the list and posts three notifications, oldest first. */
async function postThree(): Promise<void> {
  await fx.program.rest('POST', '/api/notifications/read', { all: true });
  await fx.program.rest('POST', '/api/notifications/clear', {});
  const post = (body: Record<string, unknown>) =>
    fx.program.rest('POST', '/api/notify', { banner: false, ...body });
  await post({ title: 'Disk', body: '90 % full', subtitle: 'this host' });
  await post({
    title: '<i>Sync</i>',
    body: '<b>not bold</b>',
    button_id: 'other',
    category_id: 'backup',
  });
  await post({ title: 'Backup done', body: '3 files\nall good', button_id: 'backup' });
}

async function open(theme: 'dark' | 'light' = 'dark'): Promise<Page> {
  const page = await fx.browser.newPage(seedToken(fx.home.token) + seedTheme(theme));
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.goto(fx.program.base);
  await page.locator('[data-tile="/backup"]').waitFor();
  return page;
}

test('the view lists, marks read and clears; the sidebar counts the unread', async () => {
  await postThree();
  for (const theme of ['dark', 'light'] as const) {
    const page = await open(theme);
    const row = page.locator('.knb-side-row', { hasText: 'Notifications' });
    await row.locator('.knb-side-pill', { hasText: '3' }).waitFor();
    await row.click();
    await page.getByText('3 unread').waitFor();
    const cards = page.locator('.knb-notification');
    expect(await cards.count()).toBe(3);
    const first = await cards.nth(0).innerText();
    expect(first).toMatch(/^Backup done\s*New\s*just now\s*3 files\nall good\s*Button backup$/);
    const second = cards.nth(1);
    expect(await second.innerText()).toContain('<i>Sync</i>');
    expect(await second.innerText()).toContain('<b>not bold</b>');
    expect(await second.locator('b, i').count()).toBe(0);
    expect(await second.innerText()).toContain('Button other · Group backup');
    expect(await cards.nth(2).innerText()).toContain('this host');
    await screenshot(page, `notifications-${theme}`);
    await page.close();
  }

  const page = await open();
  await page.locator('.knb-side-row', { hasText: 'Notifications' }).click();
  const cards = page.locator('.knb-notification');
  await page.getByText('3 unread').waitFor();
  await cards.nth(2).click();
  await page.getByText('2 unread').waitFor();
  expect(await cards.nth(2).getAttribute('data-unread')).toBeNull();
  await page.getByRole('button', { name: 'Mark all read' }).click();
  await expect.poll(() => page.locator('.knb-notification[data-unread]').count()).toBe(0);
  expect(await page.getByRole('button', { name: 'Mark all read' }).isDisabled()).toBe(true);
  await page.getByRole('button', { name: 'Clear read' }).click();
  await page.getByText('No notifications yet.').waitFor();
  await page.close();
});

test('after Mark all read the sidebar pill goes at once, not at the next poll', async () => {
  await postThree();
  const page = await open();
  const pill = page
    .locator('.knb-side-row', { hasText: 'Notifications' })
    .locator('.knb-side-pill');
  await pill.waitFor();
  await page.locator('.knb-side-row', { hasText: 'Notifications' }).click();
  await page.getByText('3 unread').waitFor();
  // Right after a poll of the unread count, so that the next one is 5 s away.
  await page.waitForResponse((response) => response.url().includes('unread_only=true'));
  await page.getByRole('button', { name: 'Mark all read' }).click();
  await pill.waitFor({ state: 'detached', timeout: 2_000 });
  await page.close();
});

test("a button's dialog marks its notifications read; its badge follows", async () => {
  await postThree();
  const page = await open();
  const badge = page.locator('[data-tile-wrap="/backup"] .knb-unread-badge');
  await badge.waitFor();
  expect(await badge.innerText()).toBe('2');
  expect(await badge.getAttribute('title')).toBe('2 unread notifications');
  await page.locator('[data-tile-wrap="/backup"] .knb-tile-menu-button').click();
  await page.getByRole('menuitem', { name: '🔔 View notifications (2)' }).click();
  const dialog = page.getByRole('dialog', { name: 'Backup · Notifications' });
  await dialog.getByText('· 2 marked as read').waitFor();
  expect(await dialog.locator('.knb-button-alerts-bar').innerText()).toMatch(
    /^2 notifications — newest first\s*2 unread\s*· 2 marked as read/,
  );
  expect(await dialog.locator('.knb-notification[data-unread]').count()).toBe(2);
  await dialog.getByRole('button', { name: 'Refresh' }).click();
  await expect.poll(() => dialog.locator('.knb-notification[data-unread]').count()).toBe(0);

  await dialog.getByRole('button', { name: 'Clear read (all)' }).click();
  await dialog.getByRole('button', { name: 'Confirm — clears read for ALL buttons' }).click();
  await dialog.getByText('No notifications for this button yet.').waitFor();
  await dialog.getByRole('button', { name: 'Close' }).click();
  // The unread poll of the page (every 5 s) takes the badge away.
  await badge.waitFor({ state: 'detached', timeout: 8_000 });
  await page.close();
});
