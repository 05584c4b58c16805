// The time from pressing a button without parameters to its result panel in Chromium, next to
// the same run through POST /api/run with curl, against the real program. Pressed with Enter the
// press is at once, so the page's own share is the difference of the medians (target: at most
// 30 ms). A mouse click waits on purpose to tell it from a double-click; that wait is printed
// apart. Prints its figures; never fails on them.
import { execFileSync } from 'node:child_process';
import type { Locator, Page } from 'playwright-core';
import { Browser, seedToken } from '../e2e/browser';
import { freePort, Home, Program } from '../e2e/program';
import { DOUBLE_CLICK_MS } from '../src/views/library/useSingleClick';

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

// Starts watching for the result panel; the time counts from the click event, which Enter makes
// at once and a mouse makes on its release, on the page's own clock.
function armPanelWatch(): void {
  const page = window as unknown as { panelShown: Promise<number> };
  page.panelShown = new Promise((done) => {
    let start = 0;
    window.addEventListener('click', (event) => (start = event.timeStamp), {
      capture: true,
      once: true,
    });
    const observer = new MutationObserver(() => {
      if (document.querySelector('.knb-run-result')) {
        observer.disconnect();
        done(performance.now() - start);
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
  });
}

/** Presses the tile one way and answers the milliseconds until its result panel shows. */
async function pressAndWait(page: Page, tile: Locator, how: 'enter' | 'click'): Promise<number> {
  await page.evaluate(armPanelWatch);
  if (how === 'enter') await tile.press('Enter');
  else await tile.click();
  const ms = await page.evaluate(
    () => (window as unknown as { panelShown: Promise<number> }).panelShown,
  );
  await page.getByRole('button', { name: 'Close' }).click();
  return ms;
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
  // The ways take turns, so that a busy moment of the machine falls on all alike.
  const curl: number[] = [];
  const entered: number[] = [];
  const clicked: number[] = [];
  for (let run = 0; run <= RUNS; run++) {
    const viaCurl = curlRun(program, home.token);
    const viaEnter = await pressAndWait(page, tile, 'enter');
    const viaClick = await pressAndWait(page, tile, 'click');
    if (run === 0) continue; // the first round warms caches
    curl.push(viaCurl);
    entered.push(viaEnter);
    clicked.push(viaClick);
  }
  console.log(figures(`POST /api/run with curl (${RUNS} runs)`, curl));
  console.log(figures(`Enter on the tile to the result panel (${RUNS} runs)`, entered));
  console.log(figures(`Mouse click on the tile to the result panel (${RUNS} runs)`, clicked));
  console.log(
    `the page adds ${(median(entered) - median(curl)).toFixed(1)} ms at the median (target 30 ms)`,
  );
  console.log(
    `a mouse click waits ${(median(clicked) - median(entered)).toFixed(1)} ms more at the ` +
      `median: the deliberate ${DOUBLE_CLICK_MS} ms that tells a click from a double-click`,
  );
} finally {
  await browser.close();
  await program.stop();
  home.remove();
}
