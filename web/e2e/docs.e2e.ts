// The /docs page in Chromium against the real program: the viewer that the program serves itself
// renders the API document, and the page asks nothing of any other host.
import { describe, expect, test } from 'vitest';
import { programFixture } from './fixture';

const fx = programFixture((home) => {
  home.addButton('deploy-prod', 'Deploy to production', 'command: echo "</script><!--"\n');
});

describe('the docs page', () => {
  test('renders the document with the built-in viewer and loads nothing from elsewhere', async () => {
    const page = await fx.browser.newPage();
    const elsewhere: string[] = [];
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (
        url.protocol === 'data:' ||
        url.protocol === 'blob:' ||
        url.host === `127.0.0.1:${fx.program.port}`
      ) {
        return route.continue();
      }
      elsewhere.push(url.href);
      return route.abort();
    });
    await page.goto(`${fx.program.base}/docs?token=${fx.home.token}`);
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
