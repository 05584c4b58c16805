// Stand-ins for what the contact layer uses of the browser: the page's window (location, session
// storage, the prompt, the desktop bridge), fetch and WebSocket. Each test loads a fresh copy of
// the module after installing them, since the module decides window-or-browser when it loads.
import { vi } from 'vitest';
import type { KnbBridge } from '../src/api';

export class FakeStorage {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

/** A WebSocket whose life the test drives: open, message, and a close from either side. */
export class FakeSocket {
  static all: FakeSocket[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((message: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  closed = false;

  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }

  static last(): FakeSocket {
    const socket = FakeSocket.all[FakeSocket.all.length - 1];
    if (!socket) throw new Error('no socket was made');
    return socket;
  }

  open() {
    this.onopen?.();
  }
  send(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  /** The close event, as it arrives late after close() or when the server goes away. */
  dropped() {
    this.closed = true;
    this.onclose?.();
  }
  close() {
    this.closed = true;
  }
}

export interface FetchCall {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type Reply = { status?: number; body?: unknown } | Error;

export interface Page {
  storage: FakeStorage;
  prompt: ReturnType<typeof vi.fn>;
  invoke: ReturnType<typeof vi.fn>;
  calls: FetchCall[];
  /** Sets the reply for URLs containing `part` (the last matching rule wins). */
  reply(part: string, reply: Reply): void;
}

/**
 * Installs a fake page. `origin` is the page's own address; `desktop` puts a bridge whose
 * `invoke` answers from `commands`: a function value is called with the arguments (and may throw
 * a plain text), an Error value rejects with it, as the window's bridge does. `controlPort` is
 * the content of the page's control-port element, as the program serves it.
 */
export function installPage(
  options: {
    origin?: string;
    desktop?: Record<string, unknown>;
    controlPort?: string;
  } = {},
): Page {
  const origin = new URL(options.origin ?? 'http://127.0.0.1:37921');
  const storage = new FakeStorage();
  const prompt = vi.fn<(message: string) => string | null>(() => null);
  const rules: [string, Reply][] = [];
  const calls: FetchCall[] = [];

  const invoke = vi.fn(async (cmd: string, args?: unknown) => {
    const commands = options.desktop ?? {};
    if (!(cmd in commands)) throw `Command ${cmd} not found`;
    const answer = commands[cmd];
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? answer(args) : answer;
  });
  const bridge: Partial<KnbBridge> = { invoke };

  vi.stubGlobal('window', {
    location: { origin: origin.origin, port: origin.port },
    sessionStorage: storage,
    prompt,
    ...(options.desktop ? { __KNB__: bridge } : {}),
  });
  const meta = { getAttribute: () => options.controlPort ?? null };
  vi.stubGlobal('document', {
    querySelector: (selector: string) =>
      selector === 'meta[name="knb-control-port"]' && options.controlPort !== undefined
        ? meta
        : null,
  });
  vi.stubGlobal('WebSocket', FakeSocket);
  FakeSocket.all = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const headers = { ...(init.headers as Record<string, string>) };
      const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
      calls.push({ url, method: init.method ?? 'GET', headers, body });
      const rule = [...rules].reverse().find(([part]) => url.includes(part));
      const reply = rule?.[1] ?? { body: {} };
      if (reply instanceof Error) throw reply;
      const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? {});
      return new Response(text, { status: reply.status ?? 200 });
    }),
  );
  return {
    storage,
    prompt,
    invoke,
    calls,
    reply: (part, reply) => rules.push([part, reply]),
  };
}

/** A fresh copy of the contact layer, loaded against the page installed last. */
export async function loadApi() {
  vi.resetModules();
  return import('../src/api');
}
