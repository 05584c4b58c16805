import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeSocket, installPage, loadApi } from '../test/fakes';

const PROMPT = 'Bearer token (desktop app → Settings → API token)';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/**
 * Lets pending promise chains, and the zero-delay timers they start, run to their end. (A
 * zero-delay timer started from another timer's callback is due 1 ms later on the fake clock.)
 */
async function settle() {
  for (let round = 0; round < 3; round++) await vi.advanceTimersByTimeAsync(1);
}

describe('where the API is', () => {
  test.each([
    ['http://localhost:1420', 'http://127.0.0.1:37921'],
    ['http://127.0.0.1:37921', 'http://127.0.0.1:37921'],
    ['http://192.168.1.5:37921', 'http://192.168.1.5:37921'],
    ['http://127.0.0.1:9000', 'http://127.0.0.1:9000'],
  ])('a tab opened on %s talks to %s', async (origin, base) => {
    const page = installPage({ origin });
    page.storage.setItem('knb-token', 'secret');
    const api = await loadApi();
    expect(await api.apiBase()).toBe(base);
    await api.fetchButtons();
    expect(page.calls[0]!.url).toBe(`${base}/api/buttons`);
  });

  test.each([
    ['http://127.0.0.1:37921', 'http://127.0.0.1:37923'],
    ['http://192.168.1.5:37921', 'http://192.168.1.5:37923'],
    ['http://127.0.0.1:37921/', 'http://127.0.0.1:37923/'],
    ['http://127.0.0.1:9000', 'http://127.0.0.1:9000'],
    ['http://127.0.0.1:379210', 'http://127.0.0.1:379210'],
  ])('control base of %s is %s', async (base, control) => {
    installPage();
    const api = await loadApi();
    expect(api.controlBaseFor(base)).toBe(control);
  });

  test('the hub state is read from the control REST next to the API the page uses', async () => {
    const page = installPage({ origin: 'http://10.0.0.7:37921' });
    page.storage.setItem('knb-token', 'secret');
    page.reply('/hub-state', { body: { state: 'connected' } });
    const api = await loadApi();
    expect(await api.hubState()).toBe('connected');
    expect(page.calls[0]).toMatchObject({
      url: 'http://10.0.0.7:37923/api/channel/hub-state',
      headers: { Authorization: 'Bearer secret' },
    });
    page.reply('/hub-state', { body: { connected: false, state: 'down' } });
    expect(await api.hubState()).toBe('down');
    // Only the channel says "down": a refusal, or another server's 404, names no state.
    for (const reply of [
      { status: 401, body: { error: 'invalid or missing bearer token' } },
      { status: 404, body: { error: 'unknown endpoint' } },
      { status: 200, body: 'not json' },
    ]) {
      page.reply('/hub-state', reply);
      await expect(api.hubState()).rejects.toThrow('hub state: no state in the reply');
    }
    page.reply('/hub-state', new TypeError('Failed to fetch'));
    await expect(api.hubState()).rejects.toThrow('Failed to fetch');
  });

  test.each([
    // The port the program named in the page wins; without a usable one, the default rule.
    ['http://127.0.0.1:9000', '9100', 'http://127.0.0.1:9100'],
    ['http://192.168.1.5:9000', '9100', 'http://192.168.1.5:9100'],
    ['http://127.0.0.1:37921', '', 'http://127.0.0.1:37923'],
    ['http://127.0.0.1:9000', '0', 'http://127.0.0.1:9000'],
    ['http://127.0.0.1:9000', '70000', 'http://127.0.0.1:9000'],
    ['http://127.0.0.1:37921', undefined, 'http://127.0.0.1:37923'],
  ])('a tab on %s whose page names control port %j asks %s', async (origin, port, control) => {
    const page = installPage({ origin, controlPort: port });
    page.storage.setItem('knb-token', 'secret');
    page.reply('/hub-state', { body: { state: 'idle' } });
    const api = await loadApi();
    expect(await api.hubState()).toBe('idle');
    expect(page.calls[0]!.url).toBe(`${control}/api/channel/hub-state`);
  });

  test('inside the window the base comes from api_base, once for all calls', async () => {
    const page = installPage({
      origin: 'knb://app',
      desktop: { api_base: 'http://127.0.0.1:8080', desktop_token: 'tok', get_buttons: {} },
    });
    page.reply('/hub-state', { body: { state: 'idle' } });
    const api = await loadApi();
    await api.hubState();
    await api.deviceInfo();
    await api.hubState();
    // A window without control_base keeps the default ports' rule.
    expect(page.calls.map((call) => call.url)).toEqual([
      'http://127.0.0.1:8080/api/channel/hub-state',
      'http://127.0.0.1:8080/api/device',
      'http://127.0.0.1:8080/api/channel/hub-state',
    ]);
    expect(page.invoke.mock.calls.filter(([cmd]) => cmd === 'api_base')).toHaveLength(1);
    expect(page.prompt).not.toHaveBeenCalled();
  });

  test('inside the window the control REST is where control_base says, asked once', async () => {
    const page = installPage({
      origin: 'knb://app',
      desktop: {
        api_base: 'http://127.0.0.1:8080',
        control_base: 'http://127.0.0.1:8090',
        desktop_token: 'tok',
      },
    });
    page.reply('/hub-state', { body: { state: 'idle' } });
    const api = await loadApi();
    await api.hubState();
    await api.hubState();
    expect(page.calls.map((call) => call.url)).toEqual(
      Array(2).fill('http://127.0.0.1:8090/api/channel/hub-state'),
    );
    expect(page.invoke.mock.calls.filter(([cmd]) => cmd === 'control_base')).toHaveLength(1);
  });
});

describe('the token', () => {
  test('a stored token is used without asking', async () => {
    const page = installPage();
    page.storage.setItem('knb-token', 'stored');
    const api = await loadApi();
    await api.deviceInfo();
    expect(page.calls[0]!.headers).toMatchObject({
      Authorization: 'Bearer stored',
      'Content-Type': 'application/json',
    });
    expect(page.prompt).not.toHaveBeenCalled();
  });

  test('concurrent first calls share one prompt; the answer is trimmed and kept for the tab', async () => {
    const page = installPage();
    page.prompt.mockReturnValue('  typed  ');
    const api = await loadApi();
    const calls = Promise.all([api.fetchButtons(), api.deviceInfo(), api.restStatus('x')]);
    await settle();
    await calls;
    expect(page.prompt).toHaveBeenCalledTimes(1);
    expect(page.prompt).toHaveBeenCalledWith(PROMPT);
    expect(page.storage.getItem('knb-token')).toBe('typed');
    expect(page.calls.map((call) => call.headers.Authorization)).toEqual(
      Array(3).fill('Bearer typed'),
    );
  });

  test.each([[null], [''], ['   ']])(
    'a prompt answered with %j fails every waiting call, and the next call asks again',
    async (answer) => {
      const page = installPage();
      page.prompt.mockReturnValue(answer);
      const api = await loadApi();
      const first = Promise.allSettled([api.fetchButtons(), api.deviceInfo()]);
      await settle();
      for (const outcome of await first) {
        expect(outcome).toMatchObject({
          status: 'rejected',
          reason: { message: 'API token required' },
        });
      }
      expect(page.calls).toHaveLength(0);
      page.prompt.mockReturnValue('good');
      const next = api.deviceInfo();
      await settle();
      await next;
      expect(page.prompt).toHaveBeenCalledTimes(2);
    },
  );

  test('a 401 forgets the token: the next call asks again', async () => {
    const page = installPage();
    page.storage.setItem('knb-token', 'old');
    page.reply('/api/', { status: 401, body: { error: 'invalid or missing bearer token' } });
    const api = await loadApi();
    await expect(api.deviceInfo()).rejects.toThrow('Invalid token — reload and try again');
    expect(page.storage.getItem('knb-token')).toBeNull();

    page.reply('/api/', { body: {} });
    page.prompt.mockReturnValue('new');
    const next = api.deviceInfo();
    await settle();
    await next;
    expect(page.prompt).toHaveBeenCalledTimes(1);
    expect(page.calls[1]!.headers.Authorization).toBe('Bearer new');
  });

  test('a late 401 of a call sent with the old token keeps a refreshed token', async () => {
    const page = installPage();
    page.storage.setItem('knb-token', 'old');
    let refuse: (response: Response) => void = () => {};
    const api = await loadApi();
    vi.mocked(fetch).mockImplementationOnce(() => new Promise((resolve) => (refuse = resolve)));
    const slow = api.deviceInfo();
    await settle();
    page.reply('/token/refresh', { body: { token: 'fresh' } });
    expect(await api.refreshToken()).toBe('fresh');
    refuse(new Response('{}', { status: 401 }));
    await expect(slow).rejects.toThrow('Invalid token');
    expect(page.storage.getItem('knb-token')).toBe('fresh');
    await api.deviceInfo();
    expect(page.calls.at(-1)!.headers.Authorization).toBe('Bearer fresh');
  });

  test('inside the window the token comes from desktop_token and a 401 asks it again', async () => {
    let token = 'first';
    const page = installPage({
      origin: 'knb://app',
      desktop: { api_base: 'http://127.0.0.1:37921', desktop_token: () => token },
    });
    const api = await loadApi();
    page.reply('/api/device', { status: 401 });
    await expect(api.deviceInfo()).rejects.toThrow('Invalid token — reload and try again');
    token = 'second';
    page.reply('/api/device', { body: {} });
    await api.deviceInfo();
    expect(page.calls.map((call) => call.headers.Authorization)).toEqual([
      'Bearer first',
      'Bearer second',
    ]);
    expect(page.prompt).not.toHaveBeenCalled();
  });

  test('a typed token is announced once, when a call first succeeds with it', async () => {
    const page = installPage();
    const api = await loadApi();
    const accepted = vi.fn();
    api.onTokenAccepted(accepted);
    // Cancelled, then a wrong token, then the right one.
    const failure = (call: Promise<unknown>) => call.then(null, (error: Error) => error.message);
    const cancelled = failure(api.fetchButtons());
    await settle();
    expect(await cancelled).toBe('API token required');
    page.prompt.mockReturnValue('wrong');
    page.reply('/api/', { status: 401 });
    const refused = failure(api.fetchButtons());
    await settle();
    expect(await refused).toBe('Invalid token — reload and try again');
    page.reply('/api/', { body: {} });
    page.prompt.mockReturnValue('right');
    const taken = api.fetchButtons();
    await settle();
    await taken;
    expect(accepted).toHaveBeenCalledTimes(1);
    await api.deviceInfo();
    expect(accepted).toHaveBeenCalledTimes(1);
  });

  test('a typed token is also announced when the events socket opens with it', async () => {
    const page = installPage();
    page.prompt.mockReturnValue('typed');
    const api = await loadApi();
    const accepted = vi.fn();
    api.onTokenAccepted(accepted);
    api.watchEvents(() => {});
    await settle();
    expect(accepted).not.toHaveBeenCalled();
    FakeSocket.last().open();
    expect(accepted).toHaveBeenCalledTimes(1);
  });

  test('a stored token is not announced', async () => {
    const page = installPage();
    page.storage.setItem('knb-token', 'stored');
    const api = await loadApi();
    const accepted = vi.fn();
    api.onTokenAccepted(accepted);
    await api.deviceInfo();
    expect(accepted).not.toHaveBeenCalled();
  });
});

describe('operations', () => {
  async function browser() {
    const page = installPage();
    page.storage.setItem('knb-token', 't');
    return { page, api: await loadApi() };
  }

  test('a failed reply reads "API <status>: <body>"', async () => {
    const { page, api } = await browser();
    page.reply('/api/run', { status: 500, body: 'oops' });
    await expect(api.runButton('a')).rejects.toThrow(/^API 500: oops$/);
    page.reply('/api/run', { status: 409, body: { error: 'button is disabled' } });
    await expect(api.runButton('a')).rejects.toThrow('API 409: {"error":"button is disabled"}');
  });

  test('a browser lists and runs through the REST routes', async () => {
    const { page, api } = await browser();
    page.reply('/api/buttons', {
      body: {
        buttons: [{ folder: 'f', def: { id: 'a', color: '#fff', runMode: 'long' } }],
        folders: [],
      },
    });
    const library = await api.fetchButtons();
    expect(library.broken).toEqual([]);
    expect(library.buttons[0]).toMatchObject({
      folder: 'f',
      def: { id: 'a', color_hex: '#fff', run_mode_raw: 'long' },
    });
    await api.runButton('a');
    expect(page.calls.at(-1)).toMatchObject({
      url: 'http://127.0.0.1:37921/api/run',
      method: 'POST',
      body: { id: 'a', params: {} },
    });
    page.reply('/api/param_options', { body: { options: [{ display: 'D', value: 'v' }] } });
    expect(await api.paramOptions('a', 'p', { x: '1' })).toEqual([{ display: 'D', value: 'v' }]);
    expect(page.calls.at(-1)!.body).toEqual({ id: 'a', name: 'p', params: { x: '1' } });
  });

  test('inside the window the same operations are window commands, failing with their text', async () => {
    const page = installPage({
      origin: 'knb://app',
      desktop: {
        get_buttons: { buttons: [{ folder: '', def: { id: 'w' } }], folders: [], broken: [] },
        run_button: new Error('unknown button id'),
        param_options: [{ display: 'x', value: 'y' }],
        refresh_token: () => {
          throw 'could not write the token file';
        },
      },
    });
    const api = await loadApi();
    expect(api.isDesktop()).toBe(true);
    expect((await api.fetchButtons()).buttons[0]!.def.id).toBe('w');
    await expect(api.runButton('nope')).rejects.toThrow(/^unknown button id$/);
    expect(page.invoke).toHaveBeenCalledWith('run_button', { id: 'nope', params: {} });
    await api.paramOptions('w', 'p');
    expect(page.invoke).toHaveBeenLastCalledWith('param_options', {
      id: 'w',
      name: 'p',
      params: {},
    });
    await expect(api.refreshToken()).rejects.toThrow(/^could not write the token file$/);
    expect(page.calls).toHaveLength(0);
  });

  test('service states follow the given ids in order', async () => {
    const { page, api } = await browser();
    page.reply('/api/services', { body: { running: [{ button_id: 'b', pid: 3 }] } });
    expect(await api.serviceStates(['a', 'b'])).toEqual([
      { id: 'a', running: false },
      { id: 'b', running: true },
    ]);
  });

  test('query strings: order, encoding and defaults', async () => {
    const { page, api } = await browser();
    page.reply('/api/history', { body: { runs: [] } });
    await api.restHistory('a b&c', 3);
    await api.restHistory();
    await api.fetchNotifications(true, 300);
    await api.restStatus('x/y');
    expect(page.calls.map((call) => call.url.replace('http://127.0.0.1:37921', ''))).toEqual([
      '/api/history?button_id=a%20b%26c&limit=3&offset=0',
      '/api/history?limit=100&offset=0',
      '/api/notifications?unread_only=true&limit=300',
      '/api/status?id=x%2Fy',
    ]);
  });

  test('library edits in a browser', async () => {
    const { page, api } = await browser();
    page.reply('/api/button/tag', { body: { ok: true, added: false } });
    await api.restFolder('create', 'a/b');
    await api.restFolder('rename', 'a/b', 'c');
    await api.restFolder('delete', 'a/c');
    await api.moveButtonRest('a', 'x', 'b');
    expect(await api.tagButtonRest('a', 'x', 'red')).toBe(false);
    await api.deleteButtonRest('a', 'x');
    expect(
      page.calls.map((call) => [call.url.replace('http://127.0.0.1:37921', ''), call.body]),
    ).toEqual([
      ['/api/folder/create', { folder: 'a/b' }],
      ['/api/folder/rename', { old: 'a/b', new_leaf: 'c' }],
      ['/api/folder/delete', { folder: 'a/c' }],
      ['/api/button/move', { from_folder: 'a', id: 'x', to_folder: 'b', to_index: null }],
      ['/api/button/tag', { folder: 'a', id: 'x', tag: 'red' }],
      ['/api/button/delete', { folder: 'a', id: 'x' }],
    ]);
  });

  test('byte calls send only the bearer header and name their own failures', async () => {
    const { page, api } = await browser();
    page.reply('/api/resource', { status: 404, body: { error: 'not found' } });
    await expect(api.restResource('a', 'f', 'x.png')).rejects.toThrow(/^resource 404$/);
    expect(page.calls[0]!.headers).toEqual({ Authorization: 'Bearer t' });
    page.reply('/api/param_file', { status: 400, body: { error: 'no file field' } });
    const file = new File(['hi'], 'a b.txt');
    await expect(api.stageParamFile('btn', 'p', file)).rejects.toThrow(
      'stage 400: {"error":"no file field"}',
    );
    expect(page.calls[1]!.url).toContain('/api/param_file?button_id=btn&param=p&file=a%20b.txt');
  });
});

describe('the events socket', () => {
  async function watching(origin = 'https://box.example:37921') {
    const page = installPage({ origin });
    page.storage.setItem('knb-token', 'a b');
    const api = await loadApi();
    const events: unknown[] = [];
    const stop = api.watchEvents((event) => events.push(event));
    await settle();
    return { page, api, events, stop };
  }

  test('connects to /api/events with the token, over wss for https', async () => {
    const { api, events, stop } = await watching();
    const socket = FakeSocket.last();
    expect(socket.url).toBe('wss://box.example:37921/api/events?token=a%20b');
    expect(api.isWatchOpen(stop)).toBe(false);
    socket.open();
    expect(api.isWatchOpen(stop)).toBe(true);
    socket.send({ scope: 'buttons', path: 'x', resync: false });
    socket.send('not json');
    expect(events).toEqual([{ scope: 'buttons', path: 'x', resync: false }]);
    expect(api.isWatchOpen(() => {})).toBe(false);
  });

  test('a socket that never opens is retried after 1, 2, 4, 8, 16, then every 30 seconds', async () => {
    await watching();
    const waits: number[] = [];
    for (let i = 0; i < 8; i++) {
      const before = FakeSocket.all.length;
      FakeSocket.last().dropped();
      let waited = 0;
      while (FakeSocket.all.length === before) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      waits.push(waited / 1000);
    }
    expect(waits).toEqual([1, 2, 4, 8, 16, 30, 30, 30]);
  });

  test('after a socket opened and dropped, the next wait is 1 second again', async () => {
    await watching();
    for (let i = 0; i < 3; i++) {
      FakeSocket.last().dropped();
      await vi.runOnlyPendingTimersAsync();
    }
    FakeSocket.last().open();
    FakeSocket.last().dropped();
    const before = FakeSocket.all.length;
    await vi.advanceTimersByTimeAsync(999);
    expect(FakeSocket.all).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.all).toHaveLength(before + 1);
  });

  test('an error closes the socket, which leads to a retry', async () => {
    await watching();
    const socket = FakeSocket.last();
    socket.onerror?.();
    expect(socket.closed).toBe(true);
    socket.dropped();
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeSocket.all).toHaveLength(2);
  });

  test('a token refresh reconnects at once; the replaced socket is ignored from then on', async () => {
    const { page, api, events, stop } = await watching('http://127.0.0.1:37921');
    const old = FakeSocket.last();
    old.open();
    page.reply('/token/refresh', { body: { token: 'new' } });
    await api.refreshToken();
    await settle();
    expect(old.closed).toBe(true);
    const current = FakeSocket.last();
    expect(current).not.toBe(old);
    expect(current.url).toBe('ws://127.0.0.1:37921/api/events?token=new');
    expect(page.storage.getItem('knb-token')).toBe('new');

    // The old socket's late events: a frame and its close.
    old.send({ scope: 'buttons' });
    old.dropped();
    current.open();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(events).toEqual([]);
    expect(FakeSocket.all).toHaveLength(2);
    expect(api.isWatchOpen(stop)).toBe(true);
  });

  test('stop closes the socket and ends the retries', async () => {
    const { api, stop } = await watching();
    const socket = FakeSocket.last();
    socket.open();
    stop();
    expect(socket.closed).toBe(true);
    expect(api.isWatchOpen(stop)).toBe(false);
    socket.dropped();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(FakeSocket.all).toHaveLength(1);
  });

  test('a socket that cannot get its token retries later', async () => {
    const page = installPage();
    const api = await loadApi();
    api.watchEvents(() => {});
    await settle(); // the prompt is refused
    expect(FakeSocket.all).toHaveLength(0);
    page.prompt.mockReturnValue('t');
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(page.prompt).toHaveBeenCalledTimes(2);
    expect(FakeSocket.all).toHaveLength(1);
  });
});

describe('live updates', () => {
  async function live() {
    const page = installPage();
    page.storage.setItem('knb-token', 't');
    page.reply('/api/notifications', { body: { notifications: [], unread: 2 } });
    page.reply('/hub-state', { body: { state: 'up' } });
    const api = await loadApi();
    const handlers = {
      reloadLibrary: vi.fn(async () => {}),
      refreshRunning: vi.fn(async () => {}),
      onSocketOpen: vi.fn(),
      onHubState: vi.fn(),
      onNotifications: vi.fn(),
    };
    const stop = api.startLiveUpdates(handlers);
    await settle();
    const socket = FakeSocket.last();
    socket.open();
    return { page, handlers, socket, stop };
  }

  test('a burst of frames within 250 ms causes one library reload and nothing else', async () => {
    const { handlers, socket } = await live();
    socket.send({ scope: 'hello' });
    socket.send({ scope: 'buttons', resync: false });
    await vi.advanceTimersByTimeAsync(100);
    socket.send({ scope: 'services', resync: false });
    socket.send({ scope: 'history', resync: false });
    await vi.advanceTimersByTimeAsync(149);
    expect(handlers.reloadLibrary).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(handlers.reloadLibrary).toHaveBeenCalledTimes(1);
    expect(handlers.refreshRunning).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(handlers.reloadLibrary).toHaveBeenCalledTimes(1);
  });

  test.each([
    [[{ scope: 'history', resync: true }], 1, 0],
    [[{ scope: '*', resync: true }], 1, 0],
    [[{ scope: 'order' }, { scope: 'services' }], 1, 0],
    [[{ scope: 'device' }], 1, 0],
    [[{ scope: 'services' }], 0, 1],
    [[{ scope: 'history' }, { scope: 'bind' }, { scope: 'hello' }], 0, 0],
  ])('frames %j: %i reloads, %i running refreshes', async (frames, reloads, refreshes) => {
    const { handlers, socket } = await live();
    frames.forEach((frame) => socket.send(frame));
    await vi.advanceTimersByTimeAsync(250);
    expect(handlers.reloadLibrary).toHaveBeenCalledTimes(reloads);
    expect(handlers.refreshRunning).toHaveBeenCalledTimes(refreshes);
  });

  test('frames during a reload make one more flush 250 ms after it ends', async () => {
    const { handlers, socket } = await live();
    let finish: () => void = () => {};
    handlers.reloadLibrary.mockImplementationOnce(() => new Promise<void>((r) => (finish = r)));
    socket.send({ scope: 'buttons' });
    await vi.advanceTimersByTimeAsync(250);
    socket.send({ scope: 'order' });
    socket.send({ scope: 'buttons' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(handlers.reloadLibrary).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(249);
    expect(handlers.reloadLibrary).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(handlers.reloadLibrary).toHaveBeenCalledTimes(2);
  });

  test('each opening of the socket is handed on', async () => {
    const { handlers, socket } = await live();
    expect(handlers.onSocketOpen).toHaveBeenCalledTimes(1);
    socket.dropped();
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    FakeSocket.last().open();
    expect(handlers.onSocketOpen).toHaveBeenCalledTimes(2);
  });

  test('every 10 seconds the library is reloaded while the socket is down', async () => {
    const { handlers, socket } = await live();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(handlers.reloadLibrary).not.toHaveBeenCalled();
    socket.dropped();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(handlers.reloadLibrary).toHaveBeenCalledTimes(1);
  });

  test('polls: hub state every 15 s and unread notifications every 5 s, at once first', async () => {
    const { page, handlers, stop } = await live();
    expect(handlers.onHubState).toHaveBeenCalledWith('up');
    expect(handlers.onNotifications).toHaveBeenCalledWith({ notifications: [], unread: 2 });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(handlers.onHubState).toHaveBeenCalledTimes(2);
    expect(handlers.onNotifications).toHaveBeenCalledTimes(4);
    expect(page.calls.find((call) => call.url.includes('notifications'))!.url).toContain(
      'unread_only=true&limit=300',
    );
    page.reply('/hub-state', new TypeError('Failed to fetch'));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(handlers.onHubState).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(handlers.onNotifications).toHaveBeenCalledTimes(7);
    expect(FakeSocket.last().closed).toBe(true);
  });
});
