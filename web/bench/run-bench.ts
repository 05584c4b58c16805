// The time from pressing Run on a button without parameters to its result panel in Chromium,
// next to the same run through POST /api/run with curl, against the real program. The page's
// share is the difference of the medians (target: at most 30 ms). Prints its figures; never
// fails on them.
import { execFileSync } from 'node:child_process';
import { Browser, seedToken } from '../e2e/browser';
import { freePort, Home, Program } from '../e2e/program';

const RUNS = 30;

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function figures(label: string, samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  return (
    `${label}: median ${median(samples).toFixed(1)} ms, ` +
    `min ${sorted[0]!.toFixed(1)} ms, max ${sorted.at(-1)!.toFixed(1)} ms`
  );
}

// Clicks the tile and resolves with the milliseconds until the result panel is in the page, on
// the page's own clock.
function pressAndWait(tile: HTMLElement | SVGElement): Promise<number> {
  return new Promise((done) => {
    const start = performance.now();
    const observer = new MutationObserver(() => {
      if (document.querySelector('.knb-run-result')) {
        observer.disconnect();
        done(performance.now() - start);
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    (tile as HTMLElement).click();
  });
}

/** One run through POST /api/run with curl; its total time in milliseconds. */
function curlRun(program: Program, token: string): number {
  const seconds = execFileSync('curl', [
    '-s',
    '-o',
    '/dev/null',
    '-w',
    '%{time_total}',
    '-X',
    'POST',
    '-H',
    `Authorization: Bearer ${token}`,
    '-H',
    'Content-Type: application/json',
    '-d',
    '{"id":"quick","params":{}}',
    `${program.base}/api/run`,
  ]).toString();
  return Number(seconds) * 1000;
}

const home = new Home();
home.addButton('quick', 'Quick', 'command: "echo done"\nhistory_limit: 5\n');
const program = new Program(home, await freePort());
const browser = await Browser.launch();
try {
  await program.start();
  const page = await browser.newPage(seedToken(home.token));
  await page.goto(program.base);
  const tile = page.locator('[data-tile="/quick"]');
  await tile.waitFor();
  // The two ways take turns, so that a busy moment of the machine falls on both alike.
  const curl: number[] = [];
  const pressed: number[] = [];
  for (let run = 0; run <= RUNS; run++) {
    const viaCurl = curlRun(program, home.token);
    const viaPage = await tile.evaluate(pressAndWait);
    await page.getByRole('button', { name: 'Close' }).click();
    if (run === 0) continue; // the first round warms caches
    curl.push(viaCurl);
    pressed.push(viaPage);
  }
  console.log(figures(`POST /api/run with curl (${RUNS} runs)`, curl));
  console.log(figures(`Run pressed in Chromium to the result panel (${RUNS} runs)`, pressed));
  console.log(
    `the page adds ${(median(pressed) - median(curl)).toFixed(1)} ms at the median (target 30 ms)`,
  );
} finally {
  await browser.close();
  await program.stop();
  home.remove();
}
