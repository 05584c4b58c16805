// The /docs page in Chromium against the real program: the viewer that the program serves itself
// renders the API document, and the page asks nothing of any other host.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Browser } from './browser';
import { freePort, Home, Program } from './program';

const home = new Home();
home.addButton('deploy-prod', 'Deploy to production', 'command: echo "</script><!--"\n');
const program = new Program(home, await freePort());
let browser: Browser;

beforeAll(async () => {
  await program.start();
  browser = await Browser.launch();
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  home?.remove();
});

describe('the docs page', () => {
  test('renders the document with the built-in viewer and loads nothing from elsewhere', async () => {
    const page = await browser.newPage();
    const elsewhere: string[] = [];
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (
        url.protocol === 'data:' ||
        url.protocol === 'blob:' ||
        url.host === `127.0.0.1:${program.port}`
      ) {
        return route.continue();
      }
      elsewhere.push(url.href);
      return route.abort();
    });
    await page.goto(`${program.base}/docs?token=${home.token}`);
    await expect
      .poll(async () => page.locator('body').innerText(), { timeout: 30_000 })
      .toContain('Knobulator Desktop API');
    await expect
      .poll(async () => page.locator('body').innerText(), { timeout: 30_000 })
      .toContain('Current bind scope (loopback/lan/global)');
    expect(elsewhere).toEqual([]);
    await page.close();
  });
});
