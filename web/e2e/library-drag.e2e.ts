// Dragging tiles in Chromium: the threshold that tells a click from a drag, reordering, moving
// into folder tiles and sidebar folders, tagging from sidebar tag rows, and cancelling. Inside a
// stand-in desktop window, whose library edits are recorded instead of carried out.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { programFixture } from './fixture';

const EDITS = ['move_button', 'tag_button', 'rebuild_tray'];

const fx = programFixture((home) => {
  for (const id of ['a1', 'a2', 'a3', 'a4'])
    home.addButton(id, id.toUpperCase(), 'command: true\n');
  home.addButton('t1', 'T1', 'command: true\ntags: [ops]\n', 'tools');
  home.addButton('t2', 'T2', 'command: true\ntags: [infra]\n', 'tools');
});

async function inWindow(): Promise<Page> {
  const page = await fx.browser.newPage(
    fakeBridge({
      apiBase: fx.program.base,
      token: fx.home.token,
      accept: [...EDITS, 'run_button'],
    }),
  );
  await page.setViewportSize({ width: 1100, height: 750 });
  await page.goto(fx.program.base);
  await page.locator('[data-tile="/a1"]').waitFor();
  // The program's hub does not answer: the banner saying so comes with the first poll and moves
  // everything down, so the drags below wait for it before they take any position.
  await page.locator('.knb-hub-banner').waitFor();
  return page;
}

async function sent(page: Page, names = EDITS): Promise<[string, Record<string, unknown>][]> {
  const calls = await page.evaluate(
    () => (window as unknown as { __knbCalls: [string, Record<string, unknown>][] }).__knbCalls,
  );
  return calls.filter(([cmd]) => names.includes(cmd));
}

async function centre(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not shown`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** Presses on a tile, moves in steps to a point and releases there. */
async function drag(page: Page, from: string, to: { x: number; y: number }, release = true) {
  const start = await centre(page, from);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 10, start.y + 4, { steps: 2 });
  await page.mouse.move(to.x, to.y, { steps: 8 });
  // The look-up runs once per frame: let it see the last position.
  await page.waitForTimeout(50);
  if (release) await page.mouse.up();
}

async function show(page: Page, label: string) {
  await page.locator('.knb-sidebar .knb-side-row', { hasText: label }).first().click();
}

describe('dragging a tile', () => {
  test('a press released within 6 px is a click that presses the button', async () => {
    const page = await inWindow();
    const start = await centre(page, '[data-tile="/a1"]');
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + 3, start.y + 4, { steps: 3 });
    await page.mouse.up();
    await expect
      .poll(() => sent(page, ['run_button']))
      .toEqual([['run_button', { id: 'a1', params: {} }]]);
    expect(await sent(page)).toEqual([]);
    await page.close();
  });

  test('onto a folder tile moves the button there; the ghost and marks go away', async () => {
    const page = await inWindow();
    await show(page, 'Root');
    await drag(page, '[data-tile="/a2"]', await centre(page, '[data-folder-tile="tools"]'), false);
    expect(await page.locator('[data-folder-tile="tools"][data-drop-target]').count()).toBe(1);
    expect(await page.locator('.knb-drag-ghost').count()).toBe(1);
    expect(await page.locator('[data-tile-wrap="/a2"][data-dragged]').count()).toBe(1);
    await page.mouse.up();
    await expect
      .poll(() => sent(page))
      .toEqual([
        ['move_button', { fromFolder: '', id: 'a2', toFolder: 'tools', toIndex: null }],
        ['rebuild_tray', {}],
      ]);
    expect(await page.locator('.knb-drag-ghost, [data-drop-placeholder]').count()).toBe(0);
    // The click that ends the drag presses nothing; the next click presses as usual.
    expect(await sent(page, ['run_button'])).toEqual([]);
    await page.locator('[data-tile="/a3"]').click();
    await expect.poll(() => sent(page, ['run_button'])).toHaveLength(1);
    await page.close();
  });

  test('between tiles reorders within the folder; back at its place sends nothing', async () => {
    const page = await inWindow();
    await show(page, 'Root');
    const box = async (id: string) => (await page.locator(`[data-tile="/${id}"]`).boundingBox())!;
    // In a row only the first tile decides: the upper half of the row, left of its middle.
    const a1 = await box('a1');
    await drag(page, '[data-tile="/a3"]', { x: a1.x + 5, y: a1.y + 10 }, false);
    expect(await page.locator('[data-drop-placeholder]').count()).toBe(1);
    await page.mouse.up();
    // Below every tile: the end.
    const a4 = await box('a4');
    await drag(page, '[data-tile="/a1"]', { x: a4.x + 5, y: a4.y + a4.height + 40 });
    await expect
      .poll(() => sent(page, ['move_button']))
      .toEqual([
        ['move_button', { fromFolder: '', id: 'a3', toFolder: '', toIndex: 0 }],
        ['move_button', { fromFolder: '', id: 'a1', toFolder: '', toIndex: 3 }],
      ]);

    const a2 = await box('a2');
    await drag(page, '[data-tile="/a2"]', { x: a2.x + 5, y: a2.y + 10 });
    await page.waitForTimeout(300);
    expect(await sent(page, ['move_button'])).toHaveLength(2);
    await page.close();
  });

  test('onto a sidebar tag row tags it once; onto a sidebar folder moves it', async () => {
    const page = await inWindow();
    await drag(
      page,
      '[data-tile="tools/t1"]',
      await centre(page, '[data-side-tag="infra"]'),
      false,
    );
    expect(await page.locator('[data-side-tag="infra"][data-drop-target]').count()).toBe(1);
    // The drop goes to the row: the grid shows no slot, and the ghost leaves the row in sight.
    expect(await page.locator('[data-drop-placeholder]').count()).toBe(0);
    const row = (await page.locator('[data-side-tag="infra"]').boundingBox())!;
    const ghost = (await page.locator('.knb-drag-ghost').boundingBox())!;
    expect(ghost.x).toBeGreaterThanOrEqual(row.x + row.width);
    await page.mouse.up();
    await drag(page, '[data-tile="tools/t2"]', await centre(page, '[data-side-tag="infra"]'));
    await drag(page, '[data-tile="tools/t2"]', await centre(page, '[data-side-folder=""]'));
    await expect
      .poll(() => sent(page, ['move_button', 'tag_button']))
      .toEqual([
        ['tag_button', { folder: 'tools', id: 't1', tag: 'infra' }],
        ['move_button', { fromFolder: 'tools', id: 't2', toFolder: '', toIndex: null }],
      ]);
    expect(await page.locator('[data-drop-target]').count()).toBe(0);
    await page.close();
  });

  test("over its own folder's sidebar row a tile shows no slot, and dropping it changes nothing", async () => {
    const page = await inWindow();
    await drag(page, '[data-tile="/a3"]', await centre(page, '[data-side-folder=""]'), false);
    await page.locator('[data-side-folder=""][data-drop-target]').waitFor();
    expect(await page.locator('[data-drop-placeholder]').count()).toBe(0);
    await page.mouse.up();
    await page.waitForTimeout(300);
    expect(await sent(page)).toEqual([]);
    await page.close();
  });

  test('in a tag selection dropping between tiles changes nothing', async () => {
    const page = await inWindow();
    await show(page, 'Immediate');
    const a3 = await page.locator('[data-tile="/a3"]').boundingBox();
    await drag(page, '[data-tile="/a1"]', { x: a3!.x + 5, y: a3!.y + a3!.height + 40 });
    await page.waitForTimeout(300);
    expect(await sent(page)).toEqual([]);
    await page.close();
  });

  test('Escape cancels: nothing is sent and the sidebar mark is cleared', async () => {
    const page = await inWindow();
    await drag(page, '[data-tile="/a1"]', await centre(page, '[data-side-folder="tools"]'), false);
    expect(await page.locator('[data-side-folder="tools"][data-drop-target]').count()).toBe(1);
    await page.keyboard.press('Escape');
    expect(await page.locator('.knb-drag-ghost').count()).toBe(0);
    expect(await page.locator('[data-drop-target]').count()).toBe(0);
    await page.mouse.up();
    await page.waitForTimeout(300);
    expect(await sent(page, [...EDITS, 'run_button'])).toEqual([]);
    await page.close();
  });

  test('a secondary press or a press on the menu button never starts a drag', async () => {
    const page = await inWindow();
    const start = await centre(page, '[data-tile="/a1"]');
    await page.mouse.move(start.x, start.y);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(start.x + 60, start.y + 60, { steps: 5 });
    expect(await page.locator('.knb-drag-ghost').count()).toBe(0);
    await page.mouse.up({ button: 'right' });
    await page.keyboard.press('Escape');

    const menu = await centre(page, '[data-tile-wrap="/a1"] .knb-tile-menu-button');
    await page.mouse.move(menu.x, menu.y);
    await page.mouse.down();
    await page.mouse.move(menu.x + 80, menu.y + 80, { steps: 5 });
    expect(await page.locator('.knb-drag-ghost').count()).toBe(0);
    await page.mouse.up();
    await page.close();
  });
});
