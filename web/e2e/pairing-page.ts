// The desktop page's pairing section for browser tests that pair phones through the test hub.
//
// The page finds the channel's control routes next to the API it was loaded from (the default API
// port swapped for the control port). Parallel test runs cannot take the default ports, so each
// program here listens on free ports and the browser forwards the page's control requests to the
// program's real control port.
import type { Page } from 'playwright-core';
import type { Browser } from './browser';
import type { Program } from './program';

/**
 * Sends the page's control requests (under its API base) to the program's control port; nothing
 * listening there fails the page's request as an unreachable address would.
 */
export async function forwardControl(page: Page, target: Program): Promise<void> {
  await page.route(`${target.base}/api/channel/**`, async (route) => {
    const url = route
      .request()
      .url()
      .replace(target.base, `http://127.0.0.1:${target.channelPort}`);
    const response = await route.fetch({ url }).catch(() => null);
    await (response ? route.fulfill({ response }) : route.abort('connectionrefused'));
  });
}

/** A tab on the program's page, opened at Settings with the pairing section shown. */
export async function openPairing(browser: Browser, target: Program, init: string): Promise<Page> {
  const page = await browser.newPage(init);
  await forwardControl(page, target);
  await page.goto(target.base);
  await page.getByRole('button', { name: /Settings$/ }).click();
  await page.getByRole('heading', { name: 'Phone pairing (desktop channel)' }).waitFor();
  return page;
}

/** Asks the section for a pairing key and answers the key it shows. */
export async function generateKey(page: Page): Promise<string> {
  const section = page.locator('.knb-pairing');
  await section.getByRole('button', { name: 'Generate pairing key' }).click();
  return (await section.locator('.knb-pairing-key').textContent()) ?? '';
}
