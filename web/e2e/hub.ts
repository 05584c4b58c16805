// The test relay hub (build/tests/web/pairing_hub) through which a browser test plays the phone's
// part of pairing: it types a key the desktop issued, and the desktop approves the request.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface, type Interface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const PAIRING_HUB =
  process.env.KNB_PAIRING_HUB ??
  fileURLToPath(new URL('../../build/tests/web/pairing_hub', import.meta.url));

export class PairingHub {
  private readonly lines: string[] = [];
  private waiting: ((line: string) => void) | null = null;

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    reader: Interface,
  ) {
    reader.on('line', (line) => {
      if (this.waiting) {
        const resume = this.waiting;
        this.waiting = null;
        resume(line);
      } else {
        this.lines.push(line);
      }
    });
  }

  /** The hub's address, which the program takes as KNB_HUB_URL. */
  url = '';

  static async start(): Promise<PairingHub> {
    const child = spawn(PAIRING_HUB, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const hub = new PairingHub(child, createInterface({ input: child.stdout }));
    hub.url = (await hub.nextLine()).replace(/^hub /, '');
    return hub;
  }

  private nextLine(): Promise<string> {
    const line = this.lines.shift();
    if (line !== undefined) return Promise.resolve(line);
    return new Promise((resume) => (this.waiting = resume));
  }

  private async ask(command: string): Promise<string> {
    this.child.stdin.write(`${command}\n`);
    return (await this.nextLine()).replace(/^\S+ /, '');
  }

  /** A phone named `name` pairs with `key`; its device id once the desktop approved it. */
  async pairPhone(key: string, name: string, timeoutMs = 10_000): Promise<string> {
    const pairId = await this.ask(`pair ${key} ${name}`);
    if (pairId === 'none') throw new Error(`the hub does not know the key ${key}`);
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const device = await this.ask(`approved ${pairId}`);
      if (device !== 'none') return device;
      await new Promise((resume) => setTimeout(resume, 100));
    }
    throw new Error(`the desktop did not approve ${pairId}`);
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const exited = new Promise<void>((done) => this.child.once('exit', () => done()));
    this.child.stdin.end();
    await exited;
  }
}
