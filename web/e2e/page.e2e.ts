// The page in Chromium against the real program: the token prompt, live updates through the
// events socket (also across a restart of the program), and the window paths through a stand-in
// for the desktop window's bridge.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { seedToken } from './browser';
import { programFixture } from './fixture';
import { freePort } from './program';

const PROMPT = 'Bearer token (desktop app → Settings → API token)';
// Well below the page's 10-second reload while the socket is down: a change that shows within
// this time came through the events socket.
const LIVE_TIMEOUT_MS = 5_000;

const fx = programFixture((home) => {
  home.addButton('hello', 'Hello');
  home.addButton('markup', '<b>bold</b> & <img src=x onerror="document.title=1">', '', 'tools');
});

function tile(page: Page, key: string) {
  return page.locator(`[data-tile="${key}"]`);
}

/**
 * Resolves when an events socket of the page opened from now on is greeted by the program.
 * Sockets that fail to connect (while the program is down) are passed over.
 */
function nextGreeting(page: Page, timeout = 60_000): Promise<void> {
  return new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error('no events socket was greeted')), timeout);
    page.on('websocket', (ws) =>
      ws.on('framereceived', (frame) => {
        if (!String(frame.payload).includes('"hello"')) return;
        clearTimeout(timer);
        done();
      }),
    );
  });
}

/** Opens the page and waits for its events socket to be greeted. */
async function openLive(page: Page, path = '/'): Promise<void> {
  const greeted = nextGreeting(page);
  await page.goto(fx.program.base + path);
  await greeted;
}

describe('in a browser tab', () => {
  test('asks for the token once, keeps it for the tab and shows titles as text', async () => {
    const page = await fx.browser.newPage();
    const prompts: string[] = [];
    page.on('dialog', (dialog) => {
      prompts.push(`${dialog.type()}: ${dialog.message()}`);
      void dialog.accept(fx.home.token);
    });
    await page.goto(fx.program.base);
    await tile(page, '/hello').waitFor();
    expect(prompts).toEqual([`prompt: ${PROMPT}`]);
    expect(await page.evaluate(() => sessionStorage.getItem('knb-token'))).toBe(fx.home.token);

    const markup = tile(page, 'tools/markup');
    expect(await markup.textContent()).toBe('<b>bold</b> & <img src=x onerror="document.title=1">');
    expect(await markup.locator('b, img').count()).toBe(0);

    await page.reload();
    await tile(page, '/hello').waitFor();
    expect(prompts).toHaveLength(1);
    await page.close();
  });

  test('a refused prompt and a wrong token say so', async () => {
    const refused = await fx.browser.newPage();
    refused.on('dialog', (dialog) => void dialog.dismiss());
    await refused.goto(fx.program.base);
    await refused.getByText('Load failed: API token required').waitFor();
    await refused.close();

    const wrong = await fx.browser.newPage();
    wrong.on('dialog', (dialog) => void dialog.accept('not-the-token'));
    await wrong.goto(fx.program.base);
    await wrong.getByText('Load failed: Invalid token — reload and try again').waitFor();
    expect(await wrong.evaluate(() => sessionStorage.getItem('knb-token'))).toBeNull();
    await wrong.close();
  });

  test('colours from button files reach the page only as #rrggbb', async () => {
    const trap = `http://127.0.0.1:${await freePort()}/leak.png`;
    fx.home.addButton(
      'paint',
      'Paint',
      `color: "url(${trap})"\ncolor_tl: "red;background:url(${trap})"\n`,
    );
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    const requested: string[] = [];
    page.on('request', (request) => requested.push(request.url()));
    await page.goto(fx.program.base);
    const paint = tile(page, '/paint');
    await paint.waitFor();
    expect(await paint.evaluate((node) => getComputedStyle(node).backgroundColor)).toBe(
      'rgb(59, 130, 246)',
    );
    expect(requested.filter((url) => url.includes('leak'))).toEqual([]);
    await page.close();
  });

  test('the page also loads below an in-page path', async () => {
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await page.goto(`${fx.program.base}/library/anything`);
    await tile(page, '/hello').waitFor();
    await page.close();
  });

  test('a bundle created on disk appears through the events socket', async () => {
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await openLive(page);
    fx.home.addButton('fresh', 'Fresh');
    await tile(page, '/fresh').waitFor({ timeout: LIVE_TIMEOUT_MS });
    await page.close();
  });

  test('the events socket reconnects after the program restarts', async () => {
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await openLive(page);
    const reconnected = nextGreeting(page);
    await fx.program.stop();
    await fx.program.start();
    await reconnected;
    fx.home.addButton('after-restart', 'After restart');
    await tile(page, '/after-restart').waitFor({ timeout: LIVE_TIMEOUT_MS });
    await page.close();
  });
});

describe('inside the desktop window (a stand-in bridge)', () => {
  test('the token and API base come from window commands and the library from get_buttons', async () => {
    const page = await fx.browser.newPage(
      fakeBridge({ apiBase: fx.program.base, token: fx.home.token }),
    );
    const dialogs: string[] = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    await openLive(page);
    await tile(page, '/hello').waitFor();
    expect(dialogs).toEqual([]);
    const commands = async () =>
      page.evaluate(() =>
        ((window as unknown as { __knbCalls: [string][] }).__knbCalls ?? []).map(([cmd]) => cmd),
      );
    expect(new Set(await commands())).toEqual(
      new Set(['api_base', 'control_base', 'desktop_token', 'get_buttons']),
    );

    fx.home.addButton('windowed', 'Windowed');
    await tile(page, '/windowed').waitFor({ timeout: LIVE_TIMEOUT_MS });
    expect((await commands()).filter((cmd) => cmd === 'get_buttons').length).toBeGreaterThan(1);
    await page.close();
  });

  test('a refused window command shows its plain text', async () => {
    const page = await fx.browser.newPage(
      fakeBridge({
        apiBase: fx.program.base,
        token: fx.home.token,
        reject: { get_buttons: 'library folder unreadable' },
      }),
    );
    await page.goto(fx.program.base);
    await page.getByText('Load failed: library folder unreadable').waitFor();
    await page.close();
  });
});
