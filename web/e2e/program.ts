// The real program for browser tests: started in its default mode without a display, so it serves
// the API and the page on 127.0.0.1:<port>, with a temporary home whose bearer token is seeded.
import { spawn, type ChildProcess } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const BINARY =
  process.env.KNB_BINARY ??
  fileURLToPath(new URL('../../build/knobulator-desktop', import.meta.url));

/** A port that was free a moment ago on 127.0.0.1. */
export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => done(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

/** A temporary home folder with a library and a known bearer token. */
export class Home {
  readonly path = mkdtempSync(join(tmpdir(), 'knb-e2e-'));
  readonly token = 'e2e'.padEnd(64, '0');

  constructor() {
    mkdirSync(this.knobulate('buttons'), { recursive: true });
    writeFileSync(this.knobulate('desktop_token'), this.token, { mode: 0o600 });
  }

  knobulate(...parts: string[]): string {
    return join(this.path, '.knobulate', ...parts);
  }

  /** Writes a bundle; `yaml` holds the lines after id and title. */
  addButton(id: string, title: string, yaml = 'command: echo hi\n', folder = ''): void {
    const dir = this.knobulate('buttons', folder, id);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'button.yml'), `id: ${id}\ntitle: ${JSON.stringify(title)}\n${yaml}`);
  }

  /** The run records of a button's history, oldest first, as the runner wrote them. */
  history(id: string, folder = ''): Record<string, unknown>[] {
    const dir = this.knobulate('buttons', folder, id, 'history');
    if (!existsSync(dir)) return [];
    return readdirSync(dir)
      .filter((name) => name.endsWith('.jsonl'))
      .sort()
      .flatMap((name) => readFileSync(join(dir, name), 'utf8').split('\n'))
      .filter((line) => line.trim() !== '')
      .map((line) => JSON.parse(line) as Record<string, unknown>);
  }

  remove(): void {
    rmSync(this.path, { recursive: true, force: true });
  }
}

export class Program {
  private child: ChildProcess | null = null;
  private output = '';
  /** Where the channel's control routes listen, once started. */
  channelPort = 0;

  /** `env` adds to (or, with undefined, removes from) the program's environment. */
  constructor(
    readonly home: Home,
    readonly port: number,
    readonly env: Record<string, string | undefined> = {},
  ) {}

  get base(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  /** What the program wrote to stdout and stderr so far (for failure messages). */
  get log(): string {
    return this.output;
  }

  async start(): Promise<void> {
    this.channelPort = Number(this.env.KNB_CHANNEL_PORT ?? (await freePort()));
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: this.home.path,
      KNB_PORT: String(this.port),
      // Nothing of the phone channel leaves this machine, and parallel runs never share a port.
      KNB_HUB_URL: 'http://127.0.0.1:9',
      KNB_CHANNEL_PORT: String(this.channelPort),
      ...this.env,
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    const child = spawn(BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    child.stdout!.on('data', (chunk: Buffer) => (this.output += chunk.toString()));
    child.stderr!.on('data', (chunk: Buffer) => (this.output += chunk.toString()));
    await this.waitUntilServing(child);
  }

  private async waitUntilServing(child: ChildProcess): Promise<void> {
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) {
        throw new Error(`the program exited with ${child.exitCode}:\n${this.output}`);
      }
      try {
        const reply = await fetch(`${this.base}/api/buttons`, {
          headers: { Authorization: `Bearer ${this.home.token}` },
        });
        if (reply.ok) return;
      } catch {
        // Not listening yet.
      }
      await new Promise((resume) => setTimeout(resume, 50));
    }
    throw new Error(`the program did not serve ${this.base} within 30 s:\n${this.output}`);
  }

  /** Waits until the channel's control routes answer (the channel starts after the API). */
  async waitForControl(): Promise<void> {
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline) {
      const answered = await fetch(`http://127.0.0.1:${this.channelPort}/api/channel/hub-state`)
        .then(() => true)
        .catch(() => false);
      if (answered) return;
      await new Promise((resume) => setTimeout(resume, 50));
    }
    throw new Error(`no control routes on port ${this.channelPort} within 30 s:\n${this.output}`);
  }

  /**
   * A REST call with the bearer token; the reply parsed as JSON (failing on an error status).
   * Tests use it to set the scene, as another client of the program would.
   */
  async rest<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const reply = await fetch(this.base + path, {
      method,
      headers: { Authorization: `Bearer ${this.home.token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await reply.text();
    if (!reply.ok) throw new Error(`${method} ${path}: ${reply.status} ${text}`);
    return JSON.parse(text) as T;
  }

  /** Ends the program with SIGTERM (SIGKILL after 10 s) and waits for it to exit. */
  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise<void>((done) => child.once('exit', () => done()));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(timer);
  }
}
