// Figures of the library view in Chromium against the real program, with 1,000 buttons in 50
// folders: the time from a "buttons" event to the grid showing the change (target: at most
// 100 ms once the page's own 250 ms batching window has passed), and the time from a word typed
// into the icon picker's search to its results (target: at most 50 ms). Prints its figures;
// never fails on them.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { Browser, seedToken } from '../e2e/browser';
import { freePort, Home, Program } from '../e2e/program';

const BUTTONS = 1_000;
const FOLDERS = 50;
const ROUNDS = 7;
const BATCH_MS = 250;

// Records, on the page's clock, when each "buttons" event arrives, when the library is asked
// for and when the program's reply is read, and when a tile shows the title the round waits for.
const PROBES = `
  window.__events = [];
  window.__reloads = [];
  window.__replies = [];
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (message) => {
        if (String(message.data).includes('"buttons"')) window.__events.push(performance.now());
      });
    }
  };
  const nativeFetch = window.fetch;
  window.fetch = (input, init) => {
    if (!String(input).includes('/api/buttons')) return nativeFetch(input, init);
    window.__reloads.push(performance.now());
    return nativeFetch(input, init).then((reply) => {
      const json = reply.json.bind(reply);
      reply.json = () => json().then((body) => {
        window.__replies.push(performance.now());
        return body;
      });
      return reply;
    });
  };
  window.__waitForTitle = (key, title) =>
    new Promise((done) => {
      const check = () => {
        const tile = document.querySelector('[data-tile="' + key + '"]');
        return tile !== null && tile.textContent.includes(title);
      };
      new MutationObserver((_, observer) => {
        if (check()) {
          observer.disconnect();
          done(performance.now());
        }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });`;

function median(samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const middle = sorted[Math.floor(sorted.length / 2)]!;
  return `median ${middle.toFixed(0)} ms, min ${sorted[0]!.toFixed(0)} ms, max ${sorted.at(-1)!.toFixed(0)} ms`;
}

function buttonYaml(i: number): string {
  const color = ((i * 2654435761) % 0xffffff).toString(16).padStart(6, '0');
  return `command: echo ${i}\ncolor: "#${color}"\ntags: [t${i % 7}]\nicon: lucide:zap\n`;
}

async function rerenders(page: Page, home: Home): Promise<void> {
  const total: number[] = [];
  const afterBatch: number[] = [];
  const reloadToGrid: number[] = [];
  const replyToGrid: number[] = [];
  for (let round = 0; round < ROUNDS + 1; round++) {
    const title = `Changed ${round}`;
    const waiting = page.evaluate(
      ([key, text]) =>
        (
          window as unknown as { __waitForTitle: (k: string, t: string) => Promise<number> }
        ).__waitForTitle(key!, text!),
      ['f3/b3', title],
    );
    const before = await page.evaluate(
      () => (window as unknown as { __events: number[] }).__events.length,
    );
    writeFileSync(
      join(home.knobulate('buttons', 'f3', 'b3'), 'button.yml'),
      `id: b3\ntitle: "${title}"\n${buttonYaml(3)}`,
    );
    const shown = await waiting;
    const { event, reload, reply } = await page.evaluate((index) => {
      const w = window as unknown as {
        __events: number[];
        __reloads: number[];
        __replies: number[];
      };
      return { event: w.__events[index]!, reload: w.__reloads.at(-1)!, reply: w.__replies.at(-1)! };
    }, before);
    if (round === 0) continue; // the first round warms caches
    total.push(shown - event);
    afterBatch.push(shown - event - BATCH_MS);
    reloadToGrid.push(shown - reload);
    replyToGrid.push(shown - reply);
  }
  console.log(`"buttons" event to updated grid: ${median(total)} (${ROUNDS} rounds)`);
  console.log(
    `  after the page's ${BATCH_MS} ms batching window: ${median(afterBatch)} (target 100 ms)`,
  );
  console.log(`  library request to updated grid: ${median(reloadToGrid)}`);
  console.log(
    `  program's reply read to updated grid (the page's own work): ${median(replyToGrid)}`,
  );
}

async function iconSearch(page: Page): Promise<void> {
  await page.getByTitle('New button').click();
  await page.getByRole('tab', { name: 'Properties' }).click();
  await page.getByTitle('Choose icon').click();
  const field = page.getByPlaceholder('Search all Lucide icons (e.g. cat, docker, train)…');
  await field.waitFor();
  const samples: number[] = [];
  const words = ['arrow', 'file', 'cloud', 'user', 'chart', 'circle', 'lock', 'music'];
  for (const [round, word] of words.entries()) {
    const elapsed = await field.evaluate(async (input, typed) => {
      const field = input as HTMLInputElement;
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setValue.call(field, '');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((frame) => requestAnimationFrame(frame));
      const start = performance.now();
      setValue.call(field, typed);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      // React handles typing at once; wait for the grid of results all the same.
      await new Promise<void>((done) => {
        const shown = () =>
          [...document.querySelectorAll('.knb-icon-cell')].some((cell) =>
            cell.getAttribute('data-icon')?.includes(typed),
          ) && !document.querySelector('.knb-icon-pager');
        if (shown()) return done();
        new MutationObserver((_, observer) => {
          if (shown()) {
            observer.disconnect();
            done();
          }
        }).observe(document.body, { childList: true, subtree: true });
      });
      return performance.now() - start;
    }, word);
    if (round > 0) samples.push(elapsed);
  }
  console.log(
    `icon search on a typed word: ${median(samples)} (${samples.length} words; target 50 ms)`,
  );
}

async function main(): Promise<void> {
  const home = new Home();
  for (let i = 0; i < BUTTONS; i++) {
    home.addButton(`b${i}`, `Button ${i}`, buttonYaml(i), `f${i % FOLDERS}`);
  }
  const program = new Program(home, await freePort());
  const browser = await Browser.launch();
  try {
    await program.start();
    const page = await browser.newPage(seedToken(home.token) + PROBES);
    await page.setViewportSize({ width: 1100, height: 750 });
    await page.goto(program.base);
    await page.waitForFunction(
      (count) => document.querySelectorAll('[data-tile]').length >= count,
      BUTTONS,
      { timeout: 60_000 },
    );
    // Let the events socket open before the first change.
    await page.waitForFunction(() => (window as unknown as { __events: number[] }).__events, null);
    await page.waitForTimeout(500);
    await rerenders(page, home);
    await iconSearch(page);
  } finally {
    await browser.close();
    await program.stop();
    home.remove();
  }
}

await main();
