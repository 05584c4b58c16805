import { afterEach, describe, expect, test, vi } from 'vitest';
import { installPage } from '../../../test/fakes';
import {
  appliedMessage,
  confirmWideningMessage,
  endpointLines,
  isWidening,
  listeningPort,
  runExample,
  versionLabel,
} from './settingsRules';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('texts', () => {
  test.each([
    ['1.4.0', 'linux', 'Version 1.4.0 (linux)'],
    [' 1.4.0 ', '  ', 'Version 1.4.0'],
    ['0.1.0', undefined, 'Version 0.1.0'],
    ['  ', 'linux', ''],
    [undefined, 'linux', ''],
  ])('versionLabel(%j, %j) = %j', (version, extra, expected) => {
    expect(versionLabel(version, extra)).toBe(expected);
  });

  test('the run example shows only the first 8 characters of the token', () => {
    expect(runExample('http://127.0.0.1:9000', 'abcdef0123456789')).toBe(
      'curl -H "Authorization: Bearer abcdef01…" http://127.0.0.1:9000/api/buttons',
    );
  });

  test('the endpoint list: six lines, paths and notes each starting in one column', () => {
    const lines = endpointLines().split('\n');
    expect(lines.map((line) => line.split(/\s{2,}/))).toEqual([
      ['GET', '/api/buttons', 'list buttons + folders'],
      ['POST', '/api/run', '{"id": "...", "params": {"k": "v"}}'],
      ['GET', '/api/services', 'running service buttons'],
      ['POST', '/api/service/start', '{"id": "..."}'],
      ['POST', '/api/service/stop', '{"id": "..."}'],
      ['GET', '/api/history?button_id=…&limit=100'],
    ]);
    expect(new Set(lines.map((line) => line.indexOf('/api/')))).toEqual(new Set([6]));
    const notes = lines
      .slice(0, 5)
      .map((line, i) => line.indexOf(['list', '{', 'running', '{', '{'][i]!));
    expect(new Set(notes).size).toBe(1);
  });
});

describe('access range', () => {
  test.each([
    ['loopback', 'lan', true],
    ['loopback', 'global', true],
    ['lan', 'global', true],
    ['global', 'lan', false],
    ['lan', 'loopback', false],
    ['global', 'loopback', false],
  ])('%s → %s widens: %s', (from, to, expected) => {
    expect(isWidening(from, to)).toBe(expected);
  });

  test('messages', () => {
    expect(confirmWideningMessage('lan')).toBe(
      'Press “Local network” again to confirm — widening makes the Bearer token the only protection.',
    );
    expect(appliedMessage('loopback', ['127.0.0.1:1'])).toBe('Locked down — localhost only.');
    expect(appliedMessage('lan', ['192.168.1.5:4000', '10.0.0.2:4000'])).toBe(
      'Live now — reach it at http://192.168.1.5:4000, http://10.0.0.2:4000 (momentary drop during rebind).',
    );
    expect(appliedMessage('global', [])).toBe('Live now (momentary drop during rebind).');
  });

  test.each([
    ['127.0.0.1:41234', null, '41234'],
    ['0.0.0.0:8123', 'http://127.0.0.1:9', '8123'],
    [undefined, 'http://127.0.0.1:5555', '5555'],
    ['[::]:7000', null, '7000'],
    [undefined, 'http://localhost', '80'],
    [undefined, null, null],
  ])('the listening port of %j (base %j) is %j', (listen, base, expected) => {
    expect(listeningPort(listen, base)).toBe(expected);
  });
});

describe('the bind-scope calls', () => {
  async function load() {
    vi.resetModules();
    return import('./bindScope');
  }

  function page() {
    const fake = installPage({ origin: 'http://127.0.0.1:4100' });
    fake.storage.setItem('knb-token', 'tok');
    return fake;
  }

  test('reads with the bearer header only; a failed read says its status', async () => {
    const fake = page();
    fake.reply('/api/bind-scope', { body: { scope: 'lan', reachable: ['10.0.0.2:4100'] } });
    const { readBindScope } = await load();
    expect(await readBindScope()).toEqual({ scope: 'lan', reachable: ['10.0.0.2:4100'] });
    expect(fake.calls[0]).toMatchObject({
      url: 'http://127.0.0.1:4100/api/bind-scope',
      method: 'GET',
      headers: { Authorization: 'Bearer tok' },
    });
    fake.reply('/api/bind-scope', { status: 403, body: { error: 'forbidden' } });
    await expect(readBindScope()).rejects.toThrow('HTTP 403');
  });

  test("a change sends the scope; a refusal shows the program's error, else the status", async () => {
    const fake = page();
    fake.reply('/api/bind-scope', { status: 409, body: { error: 'KNB_BIND env is set' } });
    const { applyBindScope } = await load();
    await expect(applyBindScope('global')).rejects.toThrow('KNB_BIND env is set');
    expect(fake.calls[0]).toMatchObject({
      method: 'POST',
      body: { scope: 'global' },
      headers: { 'Content-Type': 'application/json' },
    });
    fake.reply('/api/bind-scope', { status: 500, body: 'not json' });
    await expect(applyBindScope('lan')).rejects.toThrow('HTTP 500');
    fake.reply('/api/bind-scope', { body: 'not json either' });
    expect(await applyBindScope('loopback')).toEqual({});
  });
});

describe('opening addresses from the window', () => {
  test.each([
    ['http://127.0.0.1:37921/docs?token=x', true],
    ['http://localhost:8000/', true],
    ['http://LOCALHOST:8000/', true],
    ['http://127.0.0.1/docs', false],
    ['https://127.0.0.1:37921/docs', false],
    ['http://127.0.0.1:1@evil.example/', false],
    ['http://user@127.0.0.1:37921/', false],
    ['http://127.0.0.1.evil.example:80/', false],
    ['http://localhost.:8000/', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['not a url', false],
  ])('%s may be opened: %s', async (url, expected) => {
    const { isLocalHttpUrl } = await import('../../api');
    expect(isLocalHttpUrl(url)).toBe(expected);
  });

  test('a refused address never reaches the shell, and the refusal leaves out the token', async () => {
    const openUrl = vi.fn(async () => {});
    vi.stubGlobal('window', {
      location: { origin: 'knb://app', port: '' },
      __KNB__: { openUrl },
    });
    vi.resetModules();
    const api = await import('../../api');
    await expect(api.openUrl('http://evil.example:1/docs?token=secret')).rejects.toThrow(
      /^not allowed to open http:\/\/evil.example:1\/docs$/,
    );
    await api.openUrl('http://127.0.0.1:4100/docs?token=secret');
    expect(openUrl).toHaveBeenCalledTimes(1);
  });
});
