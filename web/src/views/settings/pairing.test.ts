import { afterEach, describe, expect, test, vi } from 'vitest';
import { installPage, loadApi } from '../../../test/fakes';
import { formatPairedAt, parsePhoneLabel } from './pairing';

afterEach(() => {
  vi.unstubAllGlobals();
});

/** A fresh copy of the pairing module on the contact layer of the page installed last. */
async function loadPairing() {
  await loadApi();
  return import('./pairing');
}

describe('phone labels', () => {
  test.each([
    ['Pixel 8 (Android)', 'Pixel 8', 'android'],
    ["Anna's phone(ios)", "Anna's phone", 'ios'],
    ['  Work phone  (IOS)  ', 'Work phone', 'ios'],
    ['ANDROID-APP', 'ANDROID-APP', 'android'],
    ['ios-app', 'ios-app', 'ios'],
    ['(android)', '(android)', 'android'],
    ['Tab (ios) (android)', 'Tab (ios)', 'android'],
    ['Pixel (Android) 8', 'Pixel (Android) 8', null],
    ['my-ios-app', 'my-ios-app', null],
    ['', '(unnamed phone)', null],
    ['   ', '(unnamed phone)', null],
    [null, '(unnamed phone)', null],
    [undefined, '(unnamed phone)', null],
  ])('%j → %j (%s)', (name, base, platform) => {
    expect(parsePhoneLabel(name)).toEqual({ base, platform });
  });

  test.each([
    [undefined, null],
    [null, null],
    ['', null],
    ['yesterday-ish', 'yesterday-ish'],
    ['2026-03-01T09:30:00Z', new Date('2026-03-01T09:30:00Z').toLocaleString()],
  ])('paired at %j reads %j', (text, expected) => {
    expect(formatPairedAt(text)).toBe(expected);
  });
});

describe('the control routes', () => {
  test.each([
    // The page's own address decides where the control routes are: never this machine's
    // loopback when the page came from another machine.
    ['http://127.0.0.1:37921', 'http://127.0.0.1:37923/api/channel/devices'],
    ['http://192.168.1.5:37921', 'http://192.168.1.5:37923/api/channel/devices'],
    ['http://127.0.0.1:9000', 'http://127.0.0.1:9000/api/channel/devices'],
  ])('a page from %s lists phones at %s with its token', async (origin, url) => {
    const page = installPage({ origin });
    page.storage.setItem('knb-token', 'secret');
    page.reply('/devices', { body: [{ dev_id: 'd1', name: 'P', paired_at: null }] });
    const pairing = await loadPairing();
    expect(await pairing.loadPairedPhones()).toEqual([
      { dev_id: 'd1', name: 'P', paired_at: null },
    ]);
    expect(page.calls).toEqual([
      { url, method: 'GET', headers: { Authorization: 'Bearer secret' }, body: undefined },
    ]);
  });

  test('inside the window the routes follow api_base and the token is asked each time', async () => {
    const page = installPage({
      origin: 'knb://app',
      desktop: { api_base: 'http://127.0.0.1:37921', desktop_token: 'tok' },
    });
    page.reply('/devices', { body: [] });
    const pairing = await loadPairing();
    await pairing.loadPairedPhones();
    await pairing.loadPairedPhones();
    expect(page.calls.map((call) => [call.url, call.headers.Authorization])).toEqual([
      ['http://127.0.0.1:37923/api/channel/devices', 'Bearer tok'],
      ['http://127.0.0.1:37923/api/channel/devices', 'Bearer tok'],
    ]);
    expect(page.invoke.mock.calls.filter(([cmd]) => cmd === 'desktop_token')).toHaveLength(2);
  });

  test.each([
    ['a list', { body: [{ dev_id: 'a' }] }, [{ dev_id: 'a' }]],
    ['null', { body: null }, []],
    ['a refusal', { status: 401, body: { error: 'invalid or missing bearer token' } }, []],
    ['an unreachable channel', new TypeError('Failed to fetch'), []],
  ])('the phone list from %s', async (_, reply, expected) => {
    const page = installPage();
    page.storage.setItem('knb-token', 'secret');
    page.reply('/devices', reply);
    const pairing = await loadPairing();
    expect(await pairing.loadPairedPhones()).toEqual(expected);
  });

  test.each([
    [
      { status: 401, body: { error: 'invalid or missing bearer token' } },
      'invalid or missing bearer token',
    ],
    [{ status: 503, body: { error: 'hub unreachable', ok: false } }, 'hub unreachable'],
    [{ status: 503, body: { error: '', ok: false } }, '503'],
    [{ status: 502, body: { error: 7 } }, '502'],
    [{ status: 404, body: 'not json' }, '404'],
    [new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('a refused key request %j fails with %j', async (reply, message) => {
    const page = installPage();
    page.storage.setItem('knb-token', 'secret');
    page.reply('/pairing-key', reply);
    const pairing = await loadPairing();
    await expect(pairing.newPairingKey()).rejects.toThrow(message);
    // The channel's refusal of the token does not throw away the page's token.
    expect(page.storage.getItem('knb-token')).toBe('secret');
  });

  test('a new key is posted without a body; its QR image names the key and the time', async () => {
    const page = installPage({ origin: 'http://127.0.0.1:37921' });
    page.storage.setItem('knb-token', 'secret');
    page.reply('/pairing-key', { body: { key: 'AB C/12' } });
    const pairing = await loadPairing();
    expect(await pairing.newPairingKey(1000)).toEqual({
      key: 'AB C/12',
      qrAddress: 'http://127.0.0.1:37923/api/channel/qr.svg?key=AB%20C%2F12&t=1000',
    });
    expect(page.calls[0]).toMatchObject({
      url: 'http://127.0.0.1:37923/api/channel/pairing-key',
      method: 'POST',
      body: undefined,
    });
    const later = await pairing.newPairingKey(2000);
    expect(later.qrAddress).toMatch(/&t=2000$/);

    page.reply('/pairing-key', { body: {} });
    expect((await pairing.newPairingKey(3000)).key).toBe('');
  });

  test('unpairing posts the phone id as JSON and says what it did', async () => {
    const page = installPage();
    page.storage.setItem('knb-token', 'secret');
    page.reply('/unpair', { body: { ok: true } });
    const pairing = await loadPairing();
    expect(await pairing.unpairPhone('dev-9')).toBe('Unpaired dev-9');
    expect(page.calls[0]).toEqual({
      url: 'http://127.0.0.1:37923/api/channel/unpair',
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer secret' },
      body: { dev_id: 'dev-9' },
    });
    page.reply('/unpair', { status: 400, body: { error: 'unknown device', ok: false } });
    await expect(pairing.unpairPhone('dev-9')).rejects.toThrow('unknown device');
  });
});
