// The library view and its sidebar in Chromium against the real program: rows and counts, the
// folder tree, selections, the broken-bundle banner, the schedule list, texts shown as text, and
// screenshots in both themes.
import { mkdirSync, writeFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot, seedTheme, seedToken } from './browser';
import { programFixture } from './fixture';

const MARKUP = '<b>bold</b> & <img src=x onerror="document.title=1">';

const fx = programFixture((home) => {
  home.addButton('hello', 'Hello', 'command: echo hello\ncolor: "#34c759"\nicon: lucide:zap\n');
  home.addButton(
    'deploy',
    'Deploy',
    'command: make deploy\nnotify_on_done: true\ntags: [ops, prod]\nicon: rocket\n',
    'tools',
  );
  home.addButton('svc', 'Web server', 'command: sleep 1000\nrunMode: service\nicon: server\n');
  home.addButton(
    'nightly',
    'Nightly backup',
    'command: echo b\nrunMode: scheduled\nschedule: "0 9 * * 1-5"\ntags: [ops]\n',
  );
  home.addButton(
    'paused',
    'Paused job',
    'command: echo p\nrunMode: scheduled\nschedule: "*/5 * * * *"\nschedule_enabled: false\n',
    'tools',
  );
  home.addButton(
    'bad-cron',
    'Bad cron',
    'command: echo c\nrunMode: scheduled\nschedule: "61 * * * *"\n',
  );
  home.addButton('off', 'Switched off', 'command: echo off\nenabled: false\n');
  home.addButton('deep', 'Deep one', 'command: echo deep\n', 'a/b/c');
  home.addButton('markup', MARKUP, 'command: echo x\ntags: ["<em>"]\n', 'tools');
  // A folder of its own, as the program writes new folders; its icon is a picture that fails.
  mkdirSync(home.knobulate('buttons', 'empty'), { recursive: true });
  writeFileSync(
    home.knobulate('buttons', 'empty', 'folder.yml'),
    'icon: https://127.0.0.1:9/x.png\norder: 1\n',
  );
  const broken = home.knobulate('buttons', 'tools', 'half-written');
  mkdirSync(broken, { recursive: true });
  writeFileSync(`${broken}/button.yml`, 'id: [unclosed\n');
});

async function open(theme?: 'light' | 'dark', size = { width: 1100, height: 750 }): Promise<Page> {
  const page = await fx.browser.newPage(seedToken(fx.home.token) + (theme ? seedTheme(theme) : ''));
  await page.setViewportSize(size);
  await page.goto(fx.program.base);
  await page.locator('[data-tile="/hello"]').waitFor();
  return page;
}

/** The sidebar's rows as "label count" texts, in order. */
async function sidebarRows(page: Page): Promise<string[]> {
  return page
    .locator('.knb-sidebar .knb-side-row')
    .evaluateAll((rows) =>
      rows.map((row) => (row as HTMLElement).innerText.replace(/\s+/g, ' ').trim()),
    );
}

function sideRow(page: Page, label: string) {
  return page.locator('.knb-sidebar .knb-side-row', { hasText: label }).first();
}

async function headerText(page: Page): Promise<string> {
  return (await page.locator('.knb-library-header').innerText()).replace(/\s+/g, ' ').trim();
}

describe('the sidebar', () => {
  test('rows, counts and the folder tree with every ancestor', async () => {
    const page = await open();
    expect(await sidebarRows(page)).toEqual([
      '🔔 Notifications',
      '▦ All buttons 9',
      '⚙ Services 1',
      '⏰ Scheduled 3',
      '🏷 Immediate 4',
      '🏷 Long Running 1',
      '🏷 <em>',
      '🏷 ops',
      '🏷 prod',
      '🏠 Root 8',
      'a 1',
      'b 1',
      'c 1',
      'empty 0',
      'tools 3',
      '⚙️ Settings',
    ]);
    expect(await sideRow(page, 'Immediate').getAttribute('title')).toBe(
      'Run mode: short (pseudo-tag, not stored)',
    );
    // A collapsed folder hides its sub-folders.
    await page.getByRole('button', { name: 'Collapse a', exact: true }).click();
    expect(await page.locator('[data-side-folder="a/b"]').count()).toBe(0);
    await page.getByRole('button', { name: 'Expand a', exact: true }).click();
    await page.locator('[data-side-folder="a/b/c"]').waitFor();
    await page.close();
  });

  test('selections choose the buttons and the header', async () => {
    const page = await open();
    const tiles = () =>
      page
        .locator('.knb-grid [data-tile]')
        .evaluateAll((nodes) => nodes.map((node) => node.getAttribute('data-tile')));
    await sideRow(page, 'Root').click();
    expect(await headerText(page)).toContain('Root');
    // Folder tiles first, ordered ones before the others; a folder known only from a deeper
    // button's path ("a") is reached through the sidebar's tree, not as a tile.
    expect(
      await page
        .locator('.knb-folder-tile')
        .evaluateAll((nodes) =>
          nodes.map((node) => (node as HTMLElement).innerText.replace(/\s+/g, ' ')),
        ),
    ).toEqual(['empty 0 buttons', 'tools 3 buttons']);
    expect(await tiles()).toEqual(['/bad-cron', '/hello', '/nightly', '/off', '/svc']);
    expect(await headerText(page)).toContain('7 items');

    await page.locator('[data-folder-tile="tools"]').click();
    expect(await headerText(page)).toMatch(/^＋ tools 3 items/);
    // The program lists a folder's buttons by title: "<b>…" before "Deploy".
    expect(await tiles()).toEqual(['tools/markup', 'tools/deploy', 'tools/paused']);

    await sideRow(page, 'prod').click();
    expect(await headerText(page)).toContain('#prod');
    expect(await tiles()).toEqual(['tools/deploy']);

    await sideRow(page, 'All buttons').click();
    await page.getByPlaceholder('Search').fill('MAKE DEP');
    expect(await tiles()).toEqual(['tools/deploy']);
    await page.getByPlaceholder('Search').fill('#ops');
    expect(await tiles()).toEqual([]);
    await page.getByText('No buttons here yet.').waitFor();
    await page.close();
  });

  test('tiles show state lines, tags and tooltips; texts from files stay text', async () => {
    const page = await open();
    const off = page.locator('[data-tile="/off"]');
    expect(await off.getAttribute('aria-disabled')).toBe('true');
    expect(await off.getAttribute('title')).toBe(
      'off — disabled (enabled: false). Right-click or ••• → Edit to enable it again.',
    );
    expect(await off.innerText()).toContain('⏸ disabled');
    expect(await page.locator('[data-tile="/svc"]').innerText()).toContain('tap to start');
    const deploy = page.locator('[data-tile="tools/deploy"]');
    expect(await deploy.getAttribute('title')).toBe('tools/deploy — double-click to edit');
    expect(await deploy.innerText()).toContain('#ops #prod');

    const markup = page.locator('[data-tile="tools/markup"]');
    expect(await markup.innerText()).toContain(MARKUP);
    expect(await markup.locator('b, img, em').count()).toBe(0);
    expect(await page.title()).toBe('Knobulator');
    await page.close();
  });
});

test('the broken-bundle banner names the bundle, its kind and its error', async () => {
  const page = await open();
  const banner = page.locator('[data-knb-broken="1"]');
  expect(await banner.locator('.knb-broken-heading').innerText()).toBe(
    '⚠ Broken bundles (1) Not runnable — fix the file on this desktop and these rows disappear.',
  );
  expect(await banner.locator('.knb-broken-kind').innerText()).toBe('YAML parse');
  expect(await banner.locator('.knb-broken-display').innerText()).toBe('tools/half-written');
  expect(await banner.locator('.knb-broken-path').innerText()).toContain('half-written');
  await page.close();
});

test('the Scheduled selection lists run times and switches back to icons on leaving', async () => {
  const page = await open();
  await sideRow(page, 'Scheduled').click();
  const rows = page.locator('.knb-schedule-row');
  await rows.first().waitFor();
  const texts = await rows.evaluateAll((nodes) =>
    nodes.map((node) => (node as HTMLElement).innerText.replace(/\s+/g, ' ').trim()),
  );
  expect(texts).toHaveLength(3);
  expect(texts[0]).toMatch(
    /^Nightly backup Every month, Mon–Fri, 09:00 · #ops \d+\/\d+ \((Mon|Tue|Wed|Thu|Fri)\) 09:00 in \d+[mhd] •••$/,
  );
  expect(texts[1]).toBe('Bad cron ⚠ minute: Invalid value “61” (allowed 0-59). •••');
  expect(texts[2]).toBe(
    'Paused job Paused Every month, Every day, every hour at :00/:05/:10/:15/:20/:25/:30/:35/:40/:45/:50/:55 · tools resume to see the next run •••',
  );
  expect(
    await page.getByRole('button', { name: '🕒 Schedules' }).getAttribute('aria-pressed'),
  ).toBe('true');
  await page.getByRole('button', { name: '▦ Icons' }).click();
  expect(await page.locator('.knb-grid [data-tile]').count()).toBe(3);
  await sideRow(page, 'All buttons').click();
  expect(await page.getByRole('button', { name: '▦ Icons' }).count()).toBe(0);
  expect(await page.locator('.knb-grid [data-tile]').count()).toBe(9);
  await page.close();
});

test('the theme survives a reload', async () => {
  const page = await open();
  expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
  await sideRow(page, 'Settings').click();
  await page.getByRole('radio', { name: '☀️ Light' }).click();
  expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
  await page.reload();
  await page.locator('.knb-sidebar').waitFor();
  expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
  expect(await page.evaluate(() => localStorage.getItem('knb-theme'))).toBe('light');
  const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  expect(background).not.toBe('rgb(28, 28, 30)');
  await page.close();
});

describe('screenshots', () => {
  for (const theme of ['dark', 'light'] as const) {
    test(`library in the ${theme} theme, wide and narrow`, async () => {
      const page = await open(theme);
      await sideRow(page, 'Root').click();
      await screenshot(page, `library-${theme}`);
      await sideRow(page, 'Scheduled').click();
      await page.locator('.knb-schedule-row').first().waitFor();
      await screenshot(page, `library-schedules-${theme}`);
      await page.locator('[data-tile="/nightly"] .knb-schedule-menu').click();
      await page.getByRole('menu', { name: 'Button menu' }).waitFor();
      await screenshot(page, `library-tile-menu-${theme}`);
      await page.keyboard.press('Escape');
      await page.setViewportSize({ width: 480, height: 750 });
      await sideRow(page, 'All buttons').click();
      const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth > window.innerWidth,
      );
      expect(overflow).toBe(false);
      await screenshot(page, `library-narrow-${theme}`);
      await page.close();
    });
  }
});
