import { afterEach, describe, expect, test, vi } from 'vitest';
import { installPage } from '../../../test/fakes';
import { normalizeButton, type PageButton } from '../../model';
import type { RunHost } from './runActions';

afterEach(() => {
  vi.unstubAllGlobals();
});

/** A browser tab that has its token, or the window with the given commands besides its own. */
function browserPage() {
  const page = installPage();
  page.storage.setItem('knb-token', 'tok');
  return page;
}

function windowPage(commands: Record<string, unknown>) {
  return installPage({
    desktop: { api_base: 'http://127.0.0.1:37921', desktop_token: 'tok', ...commands },
  });
}

async function loadActions() {
  vi.resetModules();
  return import('./runActions');
}

function button(def: object, folder = ''): PageButton {
  return normalizeButton({ folder, def: { id: 'b', title: 'Build', command: 'make', ...def } });
}

/** A host that records what the actions did to it, in order. */
function recordingHost(running: string[] = []) {
  const log: string[] = [];
  const host: RunHost = {
    runningIds: new Set(running),
    setBusy: (id) => log.push(`busy ${id}`),
    setError: (message) => log.push(`error ${message}`),
    showResult: (panel) =>
      log.push(panel ? `result ${panel.title} exit ${panel.result.exit_code}` : 'result cleared'),
    openRunSheet: (b) => log.push(`sheet ${b.def.id}`),
    closeRunSheet: () => log.push('sheet closed'),
    openHistory: (b) => log.push(`history ${b.def.id}`),
    onChanged: () => log.push('changed'),
    onServiceState: (id, on) => log.push(`service ${id} ${on}`),
  };
  return { host, log };
}

const RESULT = { exit_code: 0, duration_ms: 5, stdout: 'ok', stderr: '', timed_out: false };

describe('pressing a button', () => {
  test('a button without shown parameters runs at once in a browser through POST /api/run', async () => {
    const page = browserPage();
    page.reply('/api/run', { body: RESULT });
    const { pressButton } = await loadActions();
    const { host, log } = recordingHost();
    await pressButton(host, button({ params: [{ name: 'x', is_internal: true }] }));
    expect(page.calls.map((c) => [c.method, c.url, c.body])).toEqual([
      ['POST', 'http://127.0.0.1:37921/api/run', { id: 'b', params: {} }],
    ]);
    expect(log).toEqual([
      'error null',
      'sheet closed',
      'busy b',
      'error null',
      'result Build exit 0',
      'busy null',
    ]);
  });

  test('any parameter that is not internal opens the sheet, a device one included', async () => {
    browserPage();
    const { pressButton } = await loadActions();
    const { host, log } = recordingHost();
    await pressButton(host, button({ params: [{ name: 'who', type: 'device' }] }));
    // An error line left by an earlier press is cleared when the sheet opens.
    expect(log).toEqual(['error null', 'sheet b']);
  });

  test('a disabled button does nothing; a service toggles whatever its parameters', async () => {
    const page = browserPage();
    const { pressButton } = await loadActions();
    const { host, log } = recordingHost();
    await pressButton(host, button({ enabled: false }));
    expect(log).toEqual([]);

    await pressButton(host, button({ runMode: 'service', params: [{ name: 'p' }] }));
    expect(page.calls.map((c) => [c.url, c.body])).toEqual([
      ['http://127.0.0.1:37921/api/service/start', { id: 'b' }],
    ]);
    expect(log).toEqual([
      'error null',
      'error null',
      'busy b',
      'service b true',
      'changed',
      'busy null',
    ]);
  });
});

describe('running', () => {
  test('inside the window the run is the run_button command; show_log opens the history', async () => {
    const run = vi.fn(() => RESULT);
    windowPage({ run_button: run });
    const { runWithValues } = await loadActions();
    const { host, log } = recordingHost();
    await runWithValues(host, button({ show_log: true }), { a: '1' });
    expect(run).toHaveBeenCalledWith({ id: 'b', params: { a: '1' } });
    expect(log).toEqual([
      'sheet closed',
      'busy b',
      'error null',
      'result cleared',
      'history b',
      'busy null',
    ]);
  });

  test('a refused run writes its text to the error line and clears the busy mark', async () => {
    windowPage({ run_button: new Error('missing params: a') });
    const { runWithValues } = await loadActions();
    const { host, log } = recordingHost();
    await runWithValues(host, button({ runMode: 'service' }), {});
    expect(log.slice(-2)).toEqual(['error missing params: a', 'busy null']);
  });

  test('a service-mode run reloads the library afterwards', async () => {
    windowPage({ run_button: RESULT });
    const { runWithValues } = await loadActions();
    const { host, log } = recordingHost();
    await runWithValues(host, button({ runMode: 'service' }), {});
    expect(log).toContain('changed');
  });
});

describe('services and schedules', () => {
  test('a running service is stopped through REST, in the window too', async () => {
    const page = windowPage({});
    page.reply('/api/service/stop', { body: { ok: true } });
    const { toggleService } = await loadActions();
    const { host, log } = recordingHost(['b']);
    await toggleService(host, button({ runMode: 'service' }));
    expect(page.calls.map((c) => c.url)).toEqual(['http://127.0.0.1:37921/api/service/stop']);
    expect(log).toEqual(['error null', 'busy b', 'service b false', 'changed', 'busy null']);
  });

  test('a failed start shows the REST text and leaves the running set alone', async () => {
    const page = browserPage();
    page.reply('/api/service/start', { status: 500, body: '{"error":"spawn failed: x"}' });
    const { toggleService } = await loadActions();
    const { host, log } = recordingHost();
    await toggleService(host, button({}));
    expect(log).toEqual([
      'error null',
      'busy b',
      'error API 500: {"error":"spawn failed: x"}',
      'busy null',
    ]);
  });

  test('outside the window pausing a schedule fails with "desktop app only"', async () => {
    const page = browserPage();
    const { toggleSchedule } = await loadActions();
    const { host, log } = recordingHost();
    await toggleSchedule(host, button({ schedule: '0 9 * * *' }));
    expect(log).toEqual(['error null', 'error desktop app only']);
    expect(page.calls).toEqual([]);
  });

  test('inside the window the schedule flag flips and is saved whole, then the tray is rebuilt', async () => {
    const saves: unknown[] = [];
    const page = windowPage({
      save_button: (args: unknown) => void saves.push(args),
      rebuild_tray: new Error('no tray'),
    });
    const { toggleSchedule } = await loadActions();
    const { host, log } = recordingHost();
    await toggleSchedule(
      host,
      button({ schedule: '0 9 * * *', runMode: 'scheduled', color: '#ff0000', x_extra: 1 }, 'ops'),
    );
    expect(saves).toEqual([
      {
        folder: 'ops',
        def: expect.objectContaining({
          id: 'b',
          schedule_enabled: false,
          runMode: 'scheduled',
          color: '#ff0000',
          x_extra: 1,
        }),
      },
    ]);
    expect(page.invoke.mock.calls.map(([cmd]) => cmd)).toEqual(['save_button', 'rebuild_tray']);
    expect(log).toEqual(['error null', 'changed']);

    await toggleSchedule(host, button({ schedule_enabled: false }));
    expect(saves[1]).toMatchObject({ def: { schedule_enabled: true } });
  });
});
