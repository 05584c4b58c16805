// Phone pairing in Settings against the real program and a test relay hub: a key with its QR
// image, a phone that pairs with that key appearing in the list, unpairing it, and the channel's
// refusal when no hub can be reached.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { screenshot, seedTheme, seedToken } from './browser';
import { programFixture } from './fixture';
import { PairingHub } from './hub';
import { generateKey, openPairing } from './pairing-page';
import { freePort, Home, Program } from './program';

let hub: PairingHub;
beforeAll(async () => {
  hub = await PairingHub.start();
});
const fx = programFixture(
  () => {},
  () => ({ KNB_HUB_URL: hub.url }),
);
beforeAll(() => fx.program.waitForControl());
afterAll(() => hub?.stop());

test('a key and its QR code pair a phone, which is listed and then unpaired', async () => {
  const page = await openPairing(
    fx.browser,
    fx.program,
    seedToken(fx.home.token) + seedTheme('light'),
  );
  // Both ports are not the default ones: the page asks the control port the program named.
  const control = `http://127.0.0.1:${fx.program.channelPort}`;
  const asked = new Set<string>();
  page.on('request', (request) => {
    if (request.url().includes('/api/channel/')) asked.add(new URL(request.url()).origin);
  });
  const section = page.locator('.knb-pairing');
  await section.getByText('No paired phones.').waitFor();

  const key = await generateKey(page);
  expect(key).not.toBe('');
  await section.getByRole('button', { name: 'New pairing key' }).waitFor();
  const qr = section.getByRole('img', { name: 'pairing QR' });
  const src = (await qr.getAttribute('src'))!;
  expect(src).toMatch(
    new RegExp(`^${control}/api/channel/qr\\.svg\\?key=${encodeURIComponent(key)}&t=\\d+$`),
  );
  // The image is the program's drawing of the key, loaded without the bearer header.
  await expect
    .poll(() => qr.evaluate((image: HTMLImageElement) => image.complete && image.naturalWidth))
    .toBeGreaterThanOrEqual(240);
  await section.getByText('The key rotates automatically', { exact: false }).waitFor();

  const devId = await hub.pairPhone(key, 'Pixel 8 (Android)');
  const phone = section.locator('.knb-pairing-phone');
  await phone.waitFor({ timeout: 15_000 });
  expect(await phone.locator('strong').textContent()).toBe('Pixel 8');
  expect(await phone.locator('.knb-pairing-platform').textContent()).toBe(' (android)');
  const meta = (await phone.locator('.knb-pairing-meta').textContent())!;
  expect(meta).toMatch(new RegExp(`^paired .+ · ${devId}$`));
  await screenshot(page, 'settings-pairing-light');

  // A second key gives a fresh image address.
  await section.getByRole('button', { name: 'New pairing key' }).click();
  await expect.poll(() => qr.getAttribute('src')).not.toBe(src);

  await phone.getByRole('button', { name: 'Unpair' }).click();
  await section.getByText(`Unpaired ${devId}`).waitFor();
  await section.getByText('No paired phones.').waitFor();
  expect([...asked]).toEqual([control]);
  // The channel answers its hub state there, which is not "down": no banner.
  expect(await page.locator('.knb-hub-banner').count()).toBe(0);
  await page.close();
});

test('a paired phone in the dark theme', async () => {
  const page = await openPairing(
    fx.browser,
    fx.program,
    seedToken(fx.home.token) + seedTheme('dark'),
  );
  const section = page.locator('.knb-pairing');
  const key = await generateKey(page);
  await hub.pairPhone(key, "Anna's phone(ios)");
  const phone = section.locator('.knb-pairing-phone');
  await phone.waitFor({ timeout: 15_000 });
  expect(await phone.locator('strong').textContent()).toBe("Anna's phone");
  expect(await phone.locator('.knb-pairing-platform').textContent()).toBe(' (ios)');
  await screenshot(page, 'settings-pairing-dark');
  await page.close();
});

test('a channel that cannot be reached, and a hub that went away, show channel errors', async () => {
  // Without a hub to register at, the channel keeps trying; its control REST refuses a key.
  const lonelyHome = new Home();
  const lonely = new Program(lonelyHome, await freePort());
  // A program that registered, and then lost its hub.
  const goneHub = await PairingHub.start();
  const orphanHome = new Home();
  const orphan = new Program(orphanHome, await freePort(), { KNB_HUB_URL: goneHub.url });
  try {
    await lonely.start();
    let page = await openPairing(fx.browser, lonely, seedToken(lonelyHome.token));
    let section = page.locator('.knb-pairing');
    await section.getByRole('button', { name: 'Generate pairing key' }).click();
    await section.getByText("channel error: Pairing isn't available on this network").waitFor();
    await section.getByText('No paired phones.').waitFor();
    await page.close();

    await orphan.start();
    await orphan.waitForControl();
    await goneHub.stop();
    page = await openPairing(fx.browser, orphan, seedToken(orphanHome.token));
    section = page.locator('.knb-pairing');
    await section.getByRole('button', { name: 'Generate pairing key' }).click();
    const error = section.locator('.knb-pairing-error');
    await error.waitFor();
    expect(await error.textContent()).toMatch(/^channel error: \S/);
    expect(await error.textContent()).not.toContain('Failed to fetch');
    expect(await section.locator('.knb-pairing-key').count()).toBe(0);
    await page.close();
  } finally {
    await Promise.all([lonely.stop(), orphan.stop(), goneHub.stop()]);
    lonelyHome.remove();
    orphanHome.remove();
  }
});
