// Figures of the web page: its size as built (raw and gzip-compressed), and the time from
// navigation to the first render of a 1,000-button library in Chromium against the real program
// (target: at most 500 ms). Prints its figures; never fails on them.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { Browser, seedToken } from '../e2e/browser';
import { freePort, Home, Program } from '../e2e/program';

const DIST = fileURLToPath(new URL('../dist', import.meta.url));
const BUTTONS = 1_000;
const RUNS = 7;

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(join(dir, entry.name)) : [join(dir, entry.name)],
  );
}

function kib(bytes: number): string {
  return `${(bytes / 1024).toFixed(1)} KiB`;
}

function pageSize(): void {
  let raw = 0;
  let gzip = 0;
  for (const file of files(DIST).sort()) {
    const bytes = readFileSync(file);
    const packed = gzipSync(bytes).length;
    raw += bytes.length;
    gzip += packed;
    console.log(
      `  ${relative(DIST, file).padEnd(40)} ${kib(bytes.length).padStart(10)}  gzip ${kib(packed).padStart(9)}`,
    );
  }
  console.log(`page size: ${kib(raw)} raw, ${kib(gzip)} gzip`);
}

// Records when the page first shows every tile, on the page's own clock (0 = navigation start).
const RENDER_PROBE = `
  new MutationObserver((_, observer) => {
    if (document.querySelectorAll('[data-tile]').length >= ${BUTTONS}) {
      window.__firstRender = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });`;

async function firstRender(): Promise<void> {
  const home = new Home();
  for (let i = 0; i < BUTTONS; i++) {
    home.addButton(
      `b${i}`,
      `Button ${i}`,
      `command: echo ${i}\ncolor: "#${((i * 2654435761) % 0xffffff).toString(16).padStart(6, '0')}"\n`,
      `f${i % 10}`,
    );
  }
  const program = new Program(home, await freePort());
  const browser = await Browser.launch();
  try {
    await program.start();
    const samples: number[] = [];
    for (let run = 0; run < RUNS + 1; run++) {
      const page = await browser.newPage(seedToken(home.token) + RENDER_PROBE);
      await page.goto(program.base);
      const at = await page.waitForFunction(
        () => (window as unknown as { __firstRender?: number }).__firstRender,
        undefined,
        { timeout: 60_000 },
      );
      if (run > 0) samples.push(Number(await at.jsonValue())); // the first run warms caches
      await page.close();
    }
    samples.sort((a, b) => a - b);
    const median = samples[Math.floor(samples.length / 2)]!;
    console.log(
      `first render of ${BUTTONS} buttons: median ${median.toFixed(0)} ms, ` +
        `min ${samples[0]!.toFixed(0)} ms, max ${samples.at(-1)!.toFixed(0)} ms ` +
        `(${RUNS} runs; target 500 ms)`,
    );
  } finally {
    await browser.close();
    await program.stop();
    home.remove();
  }
}

pageSize();
await firstRender();
