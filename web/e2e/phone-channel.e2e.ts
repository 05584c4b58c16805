// A phone end to end: the desktop pairs it from Settings through the test hub, then a Chromium
// tab plays the phone over a real peer connection to the program. It lists the buttons, runs one,
// and gets the library's live event; the run is in the desktop's history.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { seedToken } from './browser';
import { programFixture } from './fixture';
import { PairingHub } from './hub';
import { generateKey, openPairing } from './pairing-page';
import { BrowserPhone } from './phone';

let hub: PairingHub;
beforeAll(async () => {
  hub = await PairingHub.start();
});
const fx = programFixture(
  (home) => {
    home.addButton('greet', 'Greet', 'command: "echo hello from the desk"\n');
    home.addButton('backup', 'Backup', 'command: "true"\n', 'Nightly');
  },
  // Every candidate of the program stays on the loopback interface.
  () => ({ KNB_HUB_URL: hub.url, KNB_ICE_BIND: '127.0.0.1' }),
);
beforeAll(() => fx.program.waitForControl());
afterAll(() => hub?.stop());

interface ListedButton {
  id: string;
  folder: string;
  title: string;
}

test('a phone paired from Settings lists the buttons, runs one and sees it live', async () => {
  const desktop = await openPairing(fx.browser, fx.program, seedToken(fx.home.token));
  const devId = await hub.pairPhone(await generateKey(desktop), 'Browser phone (android)');
  const listed = desktop.locator('.knb-pairing-phone');
  await listed.waitFor({ timeout: 15_000 });
  expect(await listed.locator('strong').textContent()).toBe('Browser phone');

  const phone = await BrowserPhone.connect(fx.browser, hub.url, devId);
  try {
    // The desktop greets a phone whose channels opened with the base message, first.
    const base = await phone.next(() => true, 30_000);
    expect(base.t).toBe('base');

    const list = await phone.rpc('list_buttons');
    expect(list.ok).toBe(true);
    const library = list.result as { buttons: ListedButton[]; count: number; broken: unknown[] };
    expect(library.count).toBe(2);
    expect(library.broken).toEqual([]);
    expect(library.buttons.map((button) => [button.id, button.title]).sort()).toEqual([
      ['backup', 'Backup'],
      ['greet', 'Greet'],
    ]);

    const run = await phone.rpc('run', { id: 'greet', params: {} });
    expect(run.ok, run.error).toBe(true);
    const result = run.result as Record<string, unknown>;
    expect(result).toMatchObject({ button_id: 'greet', exit_code: 0, timed_out: false });
    expect(result.stdout).toBe('hello from the desk\n');
    expect(result.invoked_by).toMatch(/^channel \S/);

    // The run's history record changed the library, which the phone hears about live.
    const event = await phone.next((message) => message.t === 'ev');
    expect(event).toMatchObject({ scope: 'buttons' });
    expect(event.rev as number).toBeGreaterThan(base.rev as number);

    // The desktop's history shows the phone's run.
    const records = fx.home.history('greet');
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ run_id: result.run_id, invoked_by: result.invoked_by });
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await page.goto(fx.program.base);
    await page.locator('[data-tile-wrap="/greet"] .knb-tile-menu-button').click();
    await page.getByRole('menuitem', { name: '🕘 History' }).click();
    const dialog = page.getByRole('dialog', { name: 'Greet · History' });
    await dialog.getByText('1 run — newest first').waitFor();
    expect(await dialog.locator('.knb-history-run-head').innerText()).toContain(
      `Success · ${String(result.invoked_by)}`,
    );
    await page.close();
  } catch (error) {
    // The program's log says how far the channel got.
    console.log(readFileSync(fx.home.knobulate('logs', 'desktop.log'), 'utf8'));
    throw error;
  } finally {
    await phone.close();
    await desktop.close();
  }
});
