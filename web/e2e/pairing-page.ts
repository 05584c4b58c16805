// The desktop page's pairing section for browser tests that pair phones through the test hub.
// Each program listens on free ports (parallel runs cannot take the default ones); the page finds
// the channel's control routes from the port the program names in the page it serves.
import type { Page } from 'playwright-core';
import type { Browser } from './browser';
import type { Program } from './program';

/** A tab on the program's page, opened at Settings with the pairing section shown. */
export async function openPairing(browser: Browser, target: Program, init: string): Promise<Page> {
  const page = await browser.newPage(init);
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
