// Folder and button operations from the sidebar, folder tiles and the tile menu in Chromium:
// the menus, the name prompt, the confirmations and what is sent. Inside a stand-in desktop
// window, whose library edits are recorded instead of carried out.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { programFixture } from './fixture';

const EDITS = [
  'create_folder',
  'rename_folder',
  'delete_folder',
  'move_button',
  'delete_button',
  'rebuild_tray',
];

const fx = programFixture((home) => {
  home.addButton('a1', 'A1', 'command: true\n');
  home.addButton('t1', 'T1', 'command: true\n', 'tools');
  home.addButton('n1', 'N1', 'command: true\n', 'tools/net');
});

async function inWindow(reject: Record<string, string> = {}): Promise<Page> {
  const accept = EDITS.filter((cmd) => !(cmd in reject));
  const page = await fx.browser.newPage(
    fakeBridge({ apiBase: fx.program.base, token: fx.home.token, accept, reject }),
  );
  await page.goto(fx.program.base);
  await page.locator('[data-tile="/a1"]').waitFor();
  return page;
}

async function sent(page: Page): Promise<[string, Record<string, unknown>][]> {
  const calls = await page.evaluate(
    () => (window as unknown as { __knbCalls: [string, Record<string, unknown>][] }).__knbCalls,
  );
  return calls.filter(([cmd]) => EDITS.includes(cmd) && cmd !== 'rebuild_tray');
}

async function prompt(page: Page, title: string, label: string, initial: string, answer: string) {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  expect(await dialog.locator('label span').innerText()).toBe(label);
  const field = dialog.getByRole('textbox');
  expect(await field.inputValue()).toBe(initial);
  await field.fill(answer);
  await field.press('Enter');
}

function header(page: Page) {
  return page.locator('.knb-library-title');
}

test('the sidebar folder menu renames a folder and follows it', async () => {
  const page = await inWindow();
  await page.locator('[data-side-folder="tools/net"]').click({ button: 'right' });
  const menu = page.getByRole('menu');
  expect(await menu.innerText()).toBe(
    'tools/net\n＋ New subfolder\n✏️ Rename folder\n🗑️ Delete (must be empty)',
  );
  await menu.getByRole('menuitem', { name: '✏️ Rename folder' }).click();
  expect(await page.getByRole('menu').count()).toBe(0);
  await prompt(page, 'Rename folder', 'New name', 'net', 'web');
  await expect
    .poll(() => sent(page))
    .toEqual([['rename_folder', { old: 'tools/net', newLeaf: 'web' }]]);
  expect(await header(page).innerText()).toBe('web');
  await page.close();
});

test('new folders: under a folder, at the top level, and under the folder shown', async () => {
  const page = await inWindow();
  await page.locator('.knb-side-row', { hasText: 'Root' }).click();
  await page.locator('[data-folder-tile="tools"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '＋ New subfolder' }).click();
  await prompt(page, 'New folder', 'Under tools', '', 'kit');

  const add = page.locator('.knb-side-add');
  expect(await add.getAttribute('title')).toBe('New top-level folder');
  await add.click();
  await prompt(page, 'New folder', 'Folder name', '', 'top');

  await page.locator('[data-folder-tile="tools"]').click();
  expect(await add.getAttribute('title')).toBe('New subfolder under tools');
  await add.click();
  await prompt(page, 'New folder', 'Under tools', '', 'deeper');

  // An empty name is refused; Escape closes without action.
  await add.click();
  const dialog = page.getByRole('dialog', { name: 'New folder' });
  await dialog.getByRole('button', { name: 'Create' }).click();
  expect(await dialog.count()).toBe(1);
  await dialog.getByRole('textbox').press('Escape');
  expect(await dialog.count()).toBe(0);

  await expect
    .poll(() => sent(page))
    .toEqual([
      ['create_folder', { folder: 'tools/kit' }],
      ['create_folder', { folder: 'top' }],
      ['create_folder', { folder: 'tools/deeper' }],
    ]);
  await page.close();
});

test('deleting a folder asks first, goes to All, and shows the refusal of a full one', async () => {
  const page = await inWindow({ delete_folder: "folder isn't empty" });
  const confirms: string[] = [];
  page.on('dialog', (dialog) => {
    confirms.push(dialog.message());
    void (confirms.length === 1 ? dialog.dismiss() : dialog.accept());
  });
  await page.locator('[data-side-folder="tools"]').click();
  for (let attempt = 0; attempt < 2; attempt++) {
    await page.locator('[data-side-folder="tools"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: '🗑️ Delete (must be empty)' }).click();
  }
  await page.getByText("Error: folder isn't empty").waitFor();
  expect(confirms).toEqual(['Delete empty folder "tools"?', 'Delete empty folder "tools"?']);
  expect(await header(page).innerText()).toBe('tools');
  await page.close();

  const accepting = await inWindow();
  accepting.on('dialog', (dialog) => void dialog.accept());
  await accepting.locator('[data-side-folder="tools/net"]').click({ button: 'right' });
  await accepting.getByRole('menuitem', { name: '🗑️ Delete (must be empty)' }).click();
  await expect.poll(() => sent(accepting)).toEqual([['delete_folder', { folder: 'tools/net' }]]);
  expect(await header(accepting).innerText()).toBe('All buttons');
  await accepting.close();
});

test('the tile menu moves and deletes a button', async () => {
  const page = await inWindow();
  page.on('dialog', (dialog) => void dialog.accept());
  const openMenu = async (key: string) => {
    await page.locator(`[data-tile-wrap="${key}"] .knb-tile-menu-button`).click();
    return page.getByRole('menu', { name: 'Button menu' });
  };
  const menu = await openMenu('tools/t1');
  expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual([
    '🕘 History',
    '🔔 View notifications',
    '▶️ Run',
    '✏️ Edit',
    '📤 Export…',
    '📁 Move…',
    '🗑️ Delete',
  ]);
  await menu.getByRole('menuitem', { name: '📁 Move…' }).click();
  await prompt(page, 'Move button', 'Target folder (empty = root)', 'tools', '(root)');

  // The menu button toggles its menu.
  await openMenu('/a1');
  await page.locator('[data-tile-wrap="/a1"] .knb-tile-menu-button').click();
  expect(await page.getByRole('menu').count()).toBe(0);
  await (await openMenu('/a1')).getByRole('menuitem', { name: '🗑️ Delete' }).click();

  await expect
    .poll(() => sent(page))
    .toEqual([
      ['move_button', { fromFolder: 'tools', id: 't1', toFolder: '', toIndex: null }],
      ['delete_button', { folder: '', id: 'a1' }],
    ]);
  await page.close();
});
