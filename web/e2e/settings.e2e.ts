// The Settings view against the real program: its texts, the device name saved and reset, the
// access range's two-click widening (the first click sends nothing), a launch override, the API
// base and token, the API document, and a token refresh that locks the old token out while the
// page carries on.
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { fakeBridge } from './bridge';
import { screenshot, seedTheme, seedToken } from './browser';
import { programFixture } from './fixture';
import { freePort, Home, Program } from './program';

const fx = programFixture((home) => home.addButton('hello', 'Hello', 'command: "echo hi"\n'));

// The bearer token in force: a test below refreshes it.
let token: string;
beforeAll(() => {
  token = fx.home.token;
});

async function api<T>(path: string, bearer = token, init: RequestInit = {}) {
  const reply = await fetch(fx.program.base + path, {
    ...init,
    headers: { Authorization: `Bearer ${bearer}`, 'Content-Type': 'application/json' },
  });
  return { status: reply.status, body: (await reply.json()) as T };
}

async function openSettings(page: Page, base = fx.program.base): Promise<void> {
  await page.goto(base);
  await page.getByRole('button', { name: /Settings$/ }).click();
  await page.getByRole('heading', { name: /^Settings/ }).waitFor();
}

const VERSION_TOOLTIP = 'Running app version — from the desktop backend (GET /api/device)';

/** The version pill of a page (started with `init`) whose device info cannot be had. */
async function pillWithoutDeviceInfo(init: string): Promise<string | null> {
  const page = await fx.browser.newPage(init);
  await page.route('**/api/device', (route) => route.fulfill({ status: 500, body: 'down' }));
  await openSettings(page);
  const text = await page.getByTitle(VERSION_TOOLTIP).textContent();
  await page.close();
  return text;
}

describe('in a browser tab', () => {
  test('version, listening address and endpoints; screenshots in both themes', async () => {
    const { body: device } = await api<{ app_version: string; platform: string }>('/api/device');
    for (const theme of ['dark', 'light'] as const) {
      const page = await fx.browser.newPage(seedToken(token) + seedTheme(theme));
      await openSettings(page);
      const pill = page.getByTitle(VERSION_TOOLTIP);
      expect(await pill.textContent()).toBe(`Version ${device.app_version} (${device.platform})`);
      const status = page.locator('.knb-range-status');
      await status.waitFor();
      expect(await status.textContent()).toBe(`Listening on 127.0.0.1:${fx.program.port}`);
      const checked = page.getByRole('radiogroup', { name: 'Access range' }).getByRole('radio', {
        checked: true,
      });
      expect(await checked.textContent()).toContain('This machine only');
      // Phone pairing sits below the picker, only while the range is managed here.
      await page.locator('.knb-range .knb-pairing').waitFor();
      expect(await page.locator('.knb-settings-endpoints').textContent()).toContain(
        'POST  /api/run',
      );
      await screenshot(page, `settings-${theme}`);
      await page.close();
    }
  });

  test('the device name is saved, shows in the next run, and is reset to the host name', async () => {
    const page = await fx.browser.newPage(seedToken(token));
    await openSettings(page);
    const { body: before } = await api<{ hostname: string }>('/api/device');
    const name = page.getByPlaceholder(before.hostname);
    await name.fill('desk-e2e');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Saved — runs now show “desk-e2e”.').waitFor();
    await page.getByText('Current: desk-e2e (custom)').waitFor();
    expect((await api<{ label: string }>('/api/device')).body.label).toBe('desk-e2e');

    await api('/api/run', token, { method: 'POST', body: '{"id":"hello","params":{}}' });
    expect(fx.home.history('hello').at(-1)?.invoked_by).toBe('web desk-e2e');

    await page.getByRole('button', { name: 'Reset' }).click();
    await page.getByText(`Cleared — back to hostname (“${before.hostname}”).`).waitFor();
    await page.getByText(`Current: ${before.hostname} (hostname default)`).waitFor();
    expect(await name.inputValue()).toBe('');
    expect(await page.getByRole('button', { name: 'Reset' }).count()).toBe(0);
    await page.close();
  });

  test('widening the access range asks first and sends nothing on the first click', async () => {
    const page = await fx.browser.newPage(seedToken(token));
    const scopeChanges: string[] = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/bind-scope') && request.method() === 'POST') {
        scopeChanges.push(request.postData() ?? '');
      }
    });
    await openSettings(page);
    const picker = page.getByRole('radiogroup', { name: 'Access range' });
    await picker.getByRole('radio', { name: /Local network/ }).click();
    const waiting = picker.getByRole('radio', { name: /Confirm — Local network/ });
    expect(await waiting.textContent()).toBe(
      '⚠ Confirm — Local networkSecond click applies this widening',
    );
    expect(await waiting.getAttribute('title')).toBe('Click again to confirm this widening');
    await page
      .getByText(
        'Press “Local network” again to confirm — widening makes the Bearer token the only protection.',
      )
      .waitFor();
    // The current range again is no change at all.
    await picker.getByRole('radio', { name: /This machine only/ }).click();
    await page.waitForTimeout(300);
    expect(scopeChanges).toEqual([]);
    expect((await api<{ scope: string }>('/api/bind-scope')).body.scope).toBe('loopback');
    await page.close();
  });

  test('without the device info the pill falls back to the version 0.1.0', async () => {
    expect(await pillWithoutDeviceInfo(seedToken(token))).toBe('Version 0.1.0');
  });

  // The program's answers are replaced here, so that no test ever rebinds it away from 127.0.0.1.
  test('narrowing applies at the first click; a refused change shows the refusal', async () => {
    const page = await fx.browser.newPage(seedToken(token));
    const sent: string[] = [];
    const reachable = [`192.0.2.7:${fx.program.port}`];
    await page.route('**/api/bind-scope', (route) => {
      const request = route.request();
      if (request.method() === 'GET') {
        return route.fulfill({ json: { scope: 'global', reachable, env_override: null } });
      }
      const body = request.postData() ?? '';
      sent.push(body);
      return JSON.parse(body).scope === 'lan'
        ? route.fulfill({ json: { scope: 'lan', reachable } })
        : route.fulfill({ status: 409, json: { error: 'launch override lan is active' } });
    });
    await openSettings(page);
    const picker = page.getByRole('radiogroup', { name: 'Access range' });
    await page.getByText(`Reach at http://${reachable[0]}`).waitFor();
    await picker.getByRole('radio', { name: /Local network/ }).click();
    await page
      .getByText(`Live now — reach it at http://${reachable[0]} (momentary drop during rebind).`)
      .waitFor();
    expect(sent).toEqual(['{"scope":"lan"}']);
    expect(await picker.getByRole('radio', { checked: true }).textContent()).toContain(
      'Local network',
    );
    await picker.getByRole('radio', { name: /Any network/ }).click();
    await picker.getByRole('radio', { name: /Confirm — Any network/ }).click();
    await page.getByText('launch override lan is active').waitFor();
    expect(sent).toHaveLength(2);
    expect(await picker.getByRole('radio', { checked: true }).textContent()).toContain(
      'Local network',
    );
    await page.close();
  });

  test('API base and token, and the API document in a new tab', async () => {
    const page = await fx.browser.newPage(seedToken(token));
    await openSettings(page);
    await page.getByRole('button', { name: 'Show API base + token' }).click();
    const shown = page.locator('.knb-settings-api');
    await shown.waitFor();
    expect(await shown.textContent()).toContain(
      `Base: ${fx.program.base} (web UI at the same URL)`,
    );
    expect(await shown.locator('.knb-settings-token').textContent()).toBe(fx.home.token);
    expect(await shown.textContent()).toContain(
      `Run example: curl -H "Authorization: Bearer ${fx.home.token.slice(0, 8)}…" ${fx.program.base}/api/buttons`,
    );
    const opened = page.context().waitForEvent('page');
    await page.getByRole('button', { name: 'Open API docs (/docs)' }).click();
    const docs = await opened;
    await docs.waitForLoadState('domcontentloaded').catch(() => {});
    // The viewer may add a fragment of its own.
    expect(docs.url().split('#')[0]).toBe(`${fx.program.base}/docs?token=${fx.home.token}`);
    expect(await docs.evaluate(() => window.opener)).toBeNull();
    await docs.close();
    await page.close();
  });

  test('a token refresh locks the old token out while the page carries on', async () => {
    const page = await fx.browser.newPage(seedToken(token));
    await openSettings(page);
    await page.getByRole('button', { name: 'Show API base + token' }).click();
    const refresh = page.getByTitle('Rotate the Bearer token (old token dies immediately)');
    await refresh.click();
    await page.getByText('Other clients will be locked out. Click again to confirm.').waitFor();
    await page.getByRole('button', { name: 'Cancel' }).click();
    expect(await refresh.textContent()).toBe('Refresh Token');
    await refresh.click();
    expect(await refresh.textContent()).toBe('Confirm refresh');
    const reconnected = page.waitForEvent('websocket');
    await refresh.click();
    await page.getByText('Token refreshed — this session continues on the new token.').waitFor();

    const fresh = readFileSync(fx.home.knobulate('desktop_token'), 'utf8').trim();
    expect(fresh).not.toBe(fx.home.token);
    expect(await page.locator('.knb-settings-token').textContent()).toBe(fresh);
    expect(await page.evaluate(() => sessionStorage.getItem('knb-token'))).toBe(fresh);
    expect((await api('/api/buttons', fx.home.token)).status).toBe(401);
    expect((await api('/api/buttons', fresh)).status).toBe(200);

    // The events socket came back on the new token, and REST calls go on.
    const socket = await reconnected;
    expect(socket.url()).toContain(`token=${fresh}`);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText(/^Saved — runs now show/).waitFor();
    fx.home.addButton('after-refresh', 'After refresh');
    await page.getByRole('button', { name: /All buttons/ }).click();
    await page.locator('[data-tile="/after-refresh"]').waitFor({ timeout: 5_000 });
    token = fresh;
    await page.close();
  });
});

describe('inside the desktop window (a stand-in bridge)', () => {
  test('without the device info the pill shows the app version of the shell', async () => {
    const bridge = fakeBridge({ apiBase: fx.program.base, token, appVersion: ' 2.5.0 ' });
    expect(await pillWithoutDeviceInfo(bridge)).toBe('Version 2.5.0');
  });

  test('the API document opens in the system browser through the shell', async () => {
    const page = await fx.browser.newPage(fakeBridge({ apiBase: fx.program.base, token }));
    await openSettings(page);
    await page.getByRole('button', { name: 'Open API docs (/docs)' }).click();
    await expect
      .poll(() =>
        page.evaluate(() => (window as unknown as { __knbShell: [string, string][] }).__knbShell),
      )
      .toEqual([['openUrl', `${fx.program.base}/docs?token=${token}`]]);
    await page.close();
  });
});

describe('with a launch override', () => {
  test('the range is shown as controlled by it, without a picker or phone pairing', async () => {
    const other = new Home();
    const overridden = new Program(other, await freePort(), { KNB_BIND: 'loopback' });
    await overridden.start();
    try {
      const page = await fx.browser.newPage(seedToken(other.token));
      await openSettings(page, overridden.base);
      await page
        .getByText(
          'Controlled by launch override loopback — remove the flag/env and restart to let Settings manage the range.',
        )
        .waitFor();
      expect(await page.getByRole('radiogroup', { name: 'Access range' }).count()).toBe(0);
      expect(await page.locator('.knb-pairing').count()).toBe(0);
      await page.close();
    } finally {
      await overridden.stop();
      other.remove();
    }
  });
});
