// The button editor against the real program: schedule texts while typing, the checks that
// block Done, what a browser may not do, and, inside the window (a stand-in bridge), the record
// it saves, which the program's --validate accepts, and the move of a button to a new folder.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { screenshot, seedTheme, seedToken } from './browser';
import { programFixture } from './fixture';
import { BINARY } from './program';

const fx = programFixture((home) => {
  home.addButton(
    'nightly',
    'Nightly',
    'command: "echo n"\nrunMode: scheduled\nschedule: "0 3 * * *"\nx_kept: {a: 1}\n',
  );
  home.addButton('quick', 'Quick', 'command: "echo done"\n', 'tools');
  home.addButton('doomed', 'Doomed', 'command: "true"\n');
});

function editor(page: Page) {
  return page.getByRole('dialog', { name: 'Button editor' });
}

/** Opens a tile's editor by double-click, which runs nothing. */
async function openEditor(page: Page, tile: string): Promise<void> {
  const [folder, id] = [
    tile.slice(0, tile.lastIndexOf('/')),
    tile.slice(tile.lastIndexOf('/') + 1),
  ];
  const runs = fx.home.history(id, folder).length;
  await page.locator(`[data-tile="${tile}"]`).dblclick();
  await editor(page).waitFor();
  // Longer than a single click waits before it presses (and a quick run takes).
  await page.waitForTimeout(500);
  expect(fx.home.history(id, folder)).toHaveLength(runs);
}

async function properties(page: Page): Promise<void> {
  await editor(page).getByRole('tab', { name: 'Properties' }).click();
}

const errorLine = (page: Page) => editor(page).locator('.knb-editor-error');

describe('in a browser tab', () => {
  test('saving needs the window: said at the top, with Done and Test run off, before any work', async () => {
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await page.goto(fx.program.base);
    await openEditor(page, '/nightly');
    const dialog = editor(page);
    expect(await dialog.getByRole('note').textContent()).toBe(
      'Saving needs the desktop window: the REST API has no route that saves a button, so ' +
        'changes made in a browser cannot be saved or test-run. Delete works here.',
    );
    for (const name of ['Done', '▶']) {
      const button = dialog.getByRole('button', { name, exact: true });
      expect(await button.isDisabled()).toBe(true);
      expect(await button.getAttribute('title')).toBe('Saving needs the desktop window');
    }
    expect(await dialog.getByRole('button', { name: 'Delete' }).isDisabled()).toBe(false);
    await screenshot(page, 'editor-browser-dark');
    await page.close();
  });

  test('a schedule is described while it is typed', async () => {
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await page.goto(fx.program.base);
    await openEditor(page, '/nightly');
    await properties(page);
    const dialog = editor(page);
    const field = dialog.getByPlaceholder('0 9 * * 1-5');
    expect(await field.inputValue()).toBe('0 3 * * *');
    const state = dialog.locator('.knb-prop-state');
    expect(await state.textContent()).toMatch(
      /^→ Every month, Every day, 03:00 · next \d+\/\d+ \(\w{3}\) 03:00 \(in (<1m|\d+[mhd])\) — this computer's local time$/,
    );

    await field.fill('*/15 * * * *');
    expect(await state.textContent()).toMatch(
      /^→ Every month, Every day, every hour at :00\/:15\/:30\/:45 · next /,
    );
    await field.fill('0 25 * * *');
    expect(await state.textContent()).toBe('⚠ hour: Invalid value “25” (allowed 0-23).');
    await field.fill('');
    expect(await state.textContent()).toBe('⚠ no schedule');
    await dialog.getByRole('button', { name: 'weekdays 9am' }).click();
    expect(await field.inputValue()).toBe('0 9 * * 1-5');
    expect(await state.textContent()).toMatch(/^→ Every month, Mon–Fri, 09:00 · next /);
    await screenshot(page, 'editor-schedule-dark');
    await page.close();
  });

  test('Delete removes the button through the REST API', async () => {
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    page.on('dialog', (dialog) => void dialog.accept());
    await page.goto(fx.program.base);
    await openEditor(page, '/doomed');
    await editor(page).getByRole('button', { name: 'Delete' }).click();
    await editor(page).waitFor({ state: 'detached' });
    await page.locator('[data-tile="/doomed"]').waitFor({ state: 'detached' });
    await page.close();
  });
});

const TYPES = [
  'string',
  'text',
  'number',
  'boolean',
  'select',
  'device',
  'file',
  'upload',
  'path',
  'command',
  'image',
];

describe('inside the desktop window (a stand-in bridge)', () => {
  async function windowPage(theme: 'light' | 'dark' = 'dark'): Promise<Page> {
    const page = await fx.browser.newPage(
      fakeBridge({
        apiBase: fx.program.base,
        token: fx.home.token,
        accept: ['save_button', 'move_button', 'rebuild_tray'],
      }) + seedTheme(theme),
    );
    await page.goto(fx.program.base);
    return page;
  }

  const sent = (page: Page) =>
    page.evaluate(() =>
      (window as unknown as { __knbCalls: [string, Record<string, unknown>][] }).__knbCalls.filter(
        ([cmd]) => ['save_button', 'move_button', 'delete_button'].includes(cmd),
      ),
    );

  test('Done checks the schedule before it saves', async () => {
    const page = await windowPage();
    await openEditor(page, '/nightly');
    await properties(page);
    const dialog = editor(page);
    const field = dialog.getByPlaceholder('0 9 * * 1-5');
    await field.fill('');
    await dialog.getByRole('button', { name: 'Done' }).click();
    expect(await errorLine(page).textContent()).toBe('schedule: no schedule');
    expect(await sent(page)).toEqual([]);
    await page.close();
  });

  test('a new button: its defaults, a blocking lint and the required fields', async () => {
    const page = await windowPage('light');
    await page.getByTitle('New button').first().click();
    const dialog = editor(page);
    await dialog.waitFor();
    expect(await dialog.getByRole('note').count()).toBe(0);
    expect(await dialog.getByPlaceholder('Button name (title)').inputValue()).toBe('New button');
    await dialog.getByRole('button', { name: /number$/ }).click();
    const block = dialog.locator('.knb-block', { hasText: 'Input: count' });
    await block.getByPlaceholder('min', { exact: true }).fill('5');
    await block.getByPlaceholder('max', { exact: true }).fill('1');
    await block.getByText('⚠ min must be ≤ max').waitFor();
    await screenshot(page, 'editor-new-light');
    await dialog.getByRole('button', { name: 'Done' }).click();
    expect(await errorLine(page).textContent()).toBe('param "count": min must be ≤ max');
    await block.getByPlaceholder('max', { exact: true }).fill('9');
    await dialog.getByPlaceholder('Button name (title)').fill('  ');
    await dialog.getByRole('button', { name: 'Done' }).click();
    expect(await errorLine(page).textContent()).toBe('id, title, command are required');

    await properties(page);
    expect(await dialog.locator('.knb-props input').first().inputValue()).toMatch(
      /^btn-[0-9a-z]{6}$/,
    );
    await dialog.getByRole('button', { name: 'Close' }).click();
    expect(await dialog.count()).toBe(0);
    expect(await sent(page)).toEqual([]);
    await page.close();
  });

  test('a new button with a parameter of every type is saved in a shape --validate accepts', async () => {
    const page = await windowPage();
    await page.getByTitle('New button').first().click();
    const dialog = editor(page);
    await dialog.waitFor();
    await dialog.getByPlaceholder('Button name (title)').fill('Made in the editor');
    await dialog
      .getByPlaceholder("sh -c '…', {{param}} tokens wired below")
      .fill('echo {{text}} {{count}}');
    for (const type of TYPES) {
      await dialog.locator('.knb-palette-entry', { hasText: new RegExp(`${type}$`) }).click();
    }
    const count = dialog.locator('.knb-block', { hasText: 'Input: count' });
    await count.getByPlaceholder('min', { exact: true }).fill('1');
    await count.getByPlaceholder('max', { exact: true }).fill('9');
    await count.getByPlaceholder('default', { exact: true }).fill('3');
    // A scheduled run is unattended: every parameter in the command needs a default.
    await dialog
      .locator('.knb-block', { hasText: 'Input: text' })
      .getByPlaceholder('default', { exact: true })
      .fill('hello');
    // Checkboxes store true, and null (no key) once cleared.
    const internal = dialog
      .locator('.knb-block', { hasText: 'Input: text' })
      .getByRole('checkbox', { name: 'internal' });
    await internal.check();
    await internal.uncheck();
    await dialog
      .locator('.knb-block', { hasText: 'Input: file' })
      .getByRole('checkbox', { name: /multiple/ })
      .check();
    // The options field keeps a trailing comma while it is typed, and shows the list afterwards.
    const options = dialog.getByPlaceholder('options, comma separated');
    await options.fill('x, y,');
    expect(await options.inputValue()).toBe('x, y,');
    await options.blur();
    expect(await options.inputValue()).toBe('x, y');
    await properties(page);
    await dialog.getByPlaceholder('(root)').fill('made');
    await dialog.getByPlaceholder('comma separated', { exact: true }).fill('Work/Home, @Errands');
    await dialog.getByRole('combobox').filter({ hasText: 'Immediate' }).selectOption('scheduled');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });

    const [save] = await sent(page);
    expect(save?.[0]).toBe('save_button');
    const { folder, def } = save![1] as { folder: string; def: Record<string, unknown> };
    expect(folder).toBe('made');
    expect(def).toMatchObject({
      title: 'Made in the editor',
      runMode: 'scheduled',
      schedule: '0 * * * *',
      notify_on_done: true,
      tags: ['work', 'home', 'errands'],
      color: '#3B82F6',
      icon: 'lucide:zap',
    });
    expect(def).not.toHaveProperty('color_hex');
    const params = def.params as Record<string, unknown>[];
    expect(params.map((param) => param.type)).toEqual(TYPES);
    expect(params[0]).toMatchObject({ name: 'text', default: 'hello', is_internal: null });
    expect(params.find((param) => param.type === 'select')?.options).toEqual(['x', 'y']);
    expect(params.find((param) => param.type === 'file')?.multiple).toBe(true);

    // JSON is YAML: the record the page sent, as the bundle's button.yml, must pass the check.
    const id = String(def.id);
    const bundle = fx.home.knobulate('buttons', folder, id);
    mkdirSync(bundle, { recursive: true });
    writeFileSync(join(bundle, 'button.yml'), JSON.stringify(def, null, 2));
    const check = spawnSync(BINARY, ['--validate', id], {
      env: { ...process.env, HOME: fx.home.path },
      encoding: 'utf8',
    });
    expect(check.status, check.stdout + check.stderr).toBe(0);
    await page.close();
  });

  test('changing the folder of a button moves it before it is saved; Test run runs it', async () => {
    const page = await windowPage();
    await openEditor(page, 'tools/quick');
    const dialog = editor(page);
    await dialog.getByRole('button', { name: '▶' }).click();
    await dialog.getByText('Test output').waitFor();
    expect(await dialog.locator('.knb-editor-test-output pre').textContent()).toMatch(
      /^exit 0 in \d+ms\ndone\n$/,
    );
    await properties(page);
    expect(
      await dialog.locator('.knb-props input').first().getAttribute('readonly'),
    ).not.toBeNull();
    await dialog.getByPlaceholder('(root)').fill(' archive ');
    await dialog.getByRole('button', { name: 'Done' }).click();
    await dialog.waitFor({ state: 'detached' });
    const calls = await sent(page);
    expect(calls.map(([cmd, args]) => [cmd, cmd === 'save_button' ? args.folder : args])).toEqual([
      ['save_button', 'tools'],
      ['move_button', { fromFolder: 'tools', id: 'quick', toFolder: 'archive', toIndex: null }],
      ['save_button', 'archive'],
    ]);
    await page.close();
  });
});
