// Library changes from a browser tab reaching the files on disk through the program's REST
// routes: folders made, renamed and deleted from the sidebar's menu, and tiles dragged into a
// folder and between each other.
import { existsSync } from 'node:fs';
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { seedToken } from './browser';
import { programFixture } from './fixture';

const fx = programFixture((home) => {
  for (const id of ['r1', 'r2', 'r3']) home.addButton(id, id.toUpperCase(), 'command: true\n');
  home.addButton('t1', 'T1', 'command: true\n', 'tools');
});

async function open(): Promise<Page> {
  const page = await fx.browser.newPage(seedToken(fx.home.token));
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.goto(fx.program.base);
  await page.locator('[data-tile="/r1"]').waitFor();
  return page;
}

function onDisk(...parts: string[]): boolean {
  return existsSync(fx.home.knobulate('buttons', ...parts));
}

async function folderMenu(page: Page, folder: string, item: string) {
  await page.locator(`[data-side-folder="${folder}"]`).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item }).click();
}

async function answer(page: Page, title: string, text: string) {
  const field = page.getByRole('dialog', { name: title }).getByRole('textbox');
  await field.fill(text);
  await field.press('Enter');
}

test('folders made, renamed and deleted from the sidebar menu change the disk', async () => {
  const page = await open();
  page.on('dialog', (dialog) => void dialog.accept());
  await folderMenu(page, 'tools', '＋ New subfolder');
  await answer(page, 'New folder', 'kit');
  await expect.poll(() => onDisk('tools', 'kit')).toBe(true);
  await page.locator('[data-side-folder="tools/kit"]').waitFor();

  await folderMenu(page, 'tools/kit', '✏️ Rename folder');
  await answer(page, 'Rename folder', 'gear');
  await expect.poll(() => onDisk('tools', 'gear')).toBe(true);
  expect(onDisk('tools', 'kit')).toBe(false);
  await expect.poll(() => page.locator('.knb-library-title').innerText()).toBe('gear');

  await folderMenu(page, 'tools/gear', '🗑️ Delete (must be empty)');
  await expect.poll(() => onDisk('tools', 'gear')).toBe(false);
  await expect.poll(() => page.locator('.knb-library-title').innerText()).toBe('All buttons');

  // The program refuses a folder that holds a button; its text is shown.
  await folderMenu(page, 'tools', '🗑️ Delete (must be empty)');
  await page.locator('.knb-library-error').waitFor();
  expect(onDisk('tools', 't1')).toBe(true);
  await page.close();
});

test('tiles dragged between tiles and onto a folder tile change the disk', async () => {
  const page = await open();
  await page.locator('.knb-side-row', { hasText: 'Root' }).click();
  const drag = async (from: string, to: { x: number; y: number }) => {
    const box = (await page.locator(from).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height / 2, { steps: 2 });
    await page.mouse.move(to.x, to.y, { steps: 8 });
    await page.waitForTimeout(50);
    await page.mouse.up();
  };
  const r1 = (await page.locator('[data-tile="/r1"]').boundingBox())!;
  await drag('[data-tile="/r3"]', { x: r1.x + 5, y: r1.y + 10 });
  const rootOrder = async () => {
    const listed = await fx.program.rest<{ buttons: { folder: string; def: { id: string } }[] }>(
      'GET',
      '/api/buttons',
    );
    return listed.buttons.filter((b) => b.folder === '').map((b) => b.def.id);
  };
  await expect.poll(rootOrder).toEqual(['r3', 'r1', 'r2']);
  await page.locator('[data-tile="/r3"]').waitFor();

  const tools = (await page.locator('[data-folder-tile="tools"]').boundingBox())!;
  await drag('[data-tile="/r2"]', { x: tools.x + tools.width / 2, y: tools.y + tools.height / 2 });
  await expect.poll(() => onDisk('tools', 'r2')).toBe(true);
  expect(onDisk('r2')).toBe(false);
  await page.locator('[data-tile="/r2"]').waitFor({ state: 'detached' });
  await page.close();
});
