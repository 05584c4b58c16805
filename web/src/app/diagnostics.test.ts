import { afterEach, expect, test, vi } from 'vitest';
import { installPage } from '../../test/fakes';

async function loadDiagnostics() {
  vi.resetModules();
  return import('./diagnostics');
}

afterEach(() => {
  vi.unstubAllGlobals();
});

test('in a browser: command checks skipped, library and history read over REST', async () => {
  const page = installPage();
  page.storage.setItem('knb-token', 'tok');
  page.reply('/api/buttons', { body: { buttons: [{ folder: '', def: { id: 'a' } }] } });
  page.reply('/api/history', { status: 500, body: 'disk' });
  const { runDiagnostics } = await loadDiagnostics();
  expect(await runDiagnostics('http://127.0.0.1:37921/')).toEqual([
    'frontend: http://127.0.0.1:37921/',
    'in desktop window: NO (browser mode)',
    '❌ not in the desktop window: window command checks skipped',
    '✅ fetchButtons() ok (1 buttons)',
    '❌ history fetch: API 500: disk',
  ]);
});

test('in the window: each command, then the window reaching the REST API itself', async () => {
  const page = installPage({
    desktop: {
      desktop_token: 'secret-token',
      api_base: 'http://127.0.0.1:37921',
      get_buttons: new Error('library folder unreadable'),
    },
  });
  page.reply('/api/history', { body: { runs: [{}, {}] } });
  const { runDiagnostics } = await loadDiagnostics();
  const lines = await runDiagnostics('knb://app/index.html');
  expect(lines).toEqual([
    'frontend: knb://app/index.html',
    'in desktop window: yes',
    '✅ desktop_token IPC ok (len 12)',
    '✅ api_base IPC ok (http://127.0.0.1:37921)',
    '❌ get_buttons IPC: library folder unreadable',
    '❌ fetchButtons(): library folder unreadable',
    '✅ history fetch ok (2 recent runs)',
    '✅ native fetch ok (2 runs)',
    'the window reaches the REST API by itself: no HTTP add-on is needed',
  ]);
  expect(page.calls.at(-1)).toMatchObject({
    url: 'http://127.0.0.1:37921/api/history?limit=1&offset=0',
    headers: { Authorization: 'Bearer secret-token' },
  });
});

test('in the window: a refused or failing native fetch says so', async () => {
  const page = installPage({
    desktop: { desktop_token: 't', api_base: 'http://127.0.0.1:1', get_buttons: { buttons: [] } },
  });
  page.reply('/api/history?limit=1', { status: 403, body: 'no' });
  let { runDiagnostics } = await loadDiagnostics();
  expect((await runDiagnostics('knb://app/')).at(-1)).toBe(
    '❌ native fetch: HTTP 403 (blocked or refused)',
  );

  const failing = installPage({
    desktop: { desktop_token: 't', api_base: 'http://127.0.0.1:1', get_buttons: { buttons: [] } },
  });
  failing.reply('/api/history', new TypeError('Failed to fetch'));
  ({ runDiagnostics } = await loadDiagnostics());
  expect((await runDiagnostics('knb://app/')).slice(-2)).toEqual([
    '❌ native fetch: TypeError: Failed to fetch',
    'the window cannot reach the REST API by itself: an HTTP add-on is needed',
  ]);
});
