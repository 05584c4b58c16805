// Running buttons from the page against the real program: the run sheet with each parameter type
// reaching the history with the values chosen, host files from the window's dialog, dynamic
// option chains, a file staged from a browser, and the press rules.
import { beforeAll, describe, expect, test } from 'vitest';
import type { Page, Request } from 'playwright-core';
import { fakeBridge } from './bridge';
import { Browser, screenshot, seedTheme, seedToken } from './browser';
import { programFixture } from './fixture';

const TYPES_COMMAND = "printf '%s|' {{s}} {{t}} {{n}} {{r}} {{b}} {{sel}} {{who}} {{hidden}}";

const fx = programFixture((home) => {
  home.addButton(
    'types',
    'Types',
    `command: ${JSON.stringify(TYPES_COMMAND)}
params:
  - {name: s, type: string, description: "Who says it"}
  - {name: t, type: text}
  - {name: n, type: number}
  - {name: r, type: number, min: 1, max: 10, default: 3, group: Tuning}
  - {name: b, type: boolean, group: Tuning}
  - {name: sel, type: select, options: [red, "green tea"]}
  - {name: who, type: device}
  - {name: hidden, type: string, is_internal: true, default: "h i"}
`,
  );
  home.addButton(
    'files',
    'Files',
    `command: "printf '%s|' {{one}} {{many}} {{dir}} {{imgs}} {{up}}"
params:
  - {name: one, type: file}
  - {name: many, type: file, multiple: true}
  - {name: dir, type: path}
  - {name: imgs, type: image}
  - {name: up, type: upload}
`,
  );
  home.addButton(
    'chain',
    'Chain',
    `command: "printf '%s|' {{env}} {{host}} {{svc}}"
params:
  - {name: env, type: select, options: [dev, prod], default: dev}
  - {name: host, type: command, is_internal: true, source_command: "printf '%s-1\\\\n%s-2\\\\n' {{env}} {{env}}"}
  - {name: svc, type: command, source_command: "printf 'web on %s\\\\napi on %s\\\\n' {{host}} {{host}}"}
  - {name: note, type: string, default: "n"}
`,
  );
  home.addButton('staged', 'Staged', 'command: "cat {{f}}"\nparams:\n  - {name: f, type: file}\n');
  home.addButton('quick', 'Quick', 'command: "echo done"\n');
  home.addButton('off', 'Off', 'command: "echo never"\nenabled: false\n');
  home.addButton('logged', 'Logged', 'command: "echo logged"\nshow_log: true\n');
  home.addButton(
    'daemon',
    'Daemon',
    'command: "sleep 60 # {{p}}"\nrunMode: service\nparams:\n  - {name: p, default: x}\n',
  );
  home.addButton(
    'nightly',
    'Nightly',
    'command: "echo n"\nrunMode: scheduled\nschedule: "0 3 * * *"\n',
  );
  home.addButton(
    'pick',
    'Pick',
    'command: "echo to {{env}} x{{n}}"\nparams:\n' +
      '  - {name: env, type: select, options: [dev, staging], default: prod}\n' +
      '  - {name: n, type: number, min: 2, max: 9}\n',
  );
  home.addButton(
    'grouped',
    'Grouped',
    `command: "echo {{a}} {{z}} {{city}}"
params:
${[...'abcdefghij'].map((name) => `  - {name: ${name}, type: text, default: "${name}"}`).join('\n')}
  - {name: city, type: select, options: [${[...'123456789'].map((n) => `c${n}`).join(', ')}], default: c1}
  - {name: z, group: More}
param_groups:
  - {title: More, collapsed: true}
`,
  );
  home.addButton('slow', 'Slow', 'command: "sleep 3; echo slow"\nrunMode: long\ntimeout: 30\n');
  home.addButton('refused', 'Refused', 'command: "echo {{nobody}}"\n');
  // Enough tiles that the grid runs past the bottom of a 1280 × 800 window.
  for (let n = 1; n <= 24; n++) home.addButton(`filler${n}`, `Filler ${n}`, 'command: "true"\n');
});

let files: string;
beforeAll(() => {
  files = fx.home.knobulate('host-files');
});

async function openPage(init: string): Promise<Page> {
  const page = await fx.browser.newPage(init);
  await page.goto(fx.program.base);
  return page;
}

function sheet(page: Page) {
  return page.locator('[data-param-sheet-dialog]');
}

function input(page: Page, name: string) {
  return sheet(page).locator(`[data-param="${name}"]`);
}

/** Waits for the run record that the newest run of a button appended to its history. */
async function newestRun(id: string, count: number): Promise<Record<string, unknown>> {
  for (let tries = 0; tries < 100; tries++) {
    const runs = fx.home.history(id);
    if (runs.length >= count) return runs[runs.length - 1]!;
    await new Promise((resume) => setTimeout(resume, 50));
  }
  throw new Error(`no run number ${count} of ${id} in its history`);
}

describe('the run sheet in a browser tab', () => {
  test('every plain parameter type reaches the run, and the history, with the values chosen', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.locator('[data-tile="/types"]').click();
    const dialog = sheet(page);
    await dialog.waitFor();
    expect(await dialog.locator('h2').textContent()).toBe('Types');
    expect(await dialog.getByText('Required before run: s, t, n, b, sel').count()).toBe(1);
    expect(await dialog.getByRole('button', { name: 'Run' }).isDisabled()).toBe(true);
    expect(await dialog.getByText('Who says it').count()).toBe(1);
    // Device and internal parameters are not shown.
    expect(await input(page, 'who').count()).toBe(0);
    expect(await input(page, 'hidden').count()).toBe(0);

    await input(page, 's').locator('input').fill(`it's "quoted" <b>`);
    await input(page, 't').locator('textarea').fill('line1\nline2');
    await input(page, 'n').locator('input').fill('abc');
    await dialog.getByText('must be a number').waitFor();
    expect(await dialog.getByText('Required before run: b, sel').count()).toBe(0);
    await dialog.getByText('Required before run: n, b, sel').waitFor();
    await input(page, 'n').locator('input').fill('42');
    await input(page, 'r').locator('input[type=range]').fill('7');
    await input(page, 'b').locator('input[type=checkbox]').check();
    await input(page, 'sel').locator('select').selectOption('green tea');
    expect(await dialog.getByText(/^Required before run/).count()).toBe(0);
    const preview = await dialog.locator('.knb-sheet-preview').textContent();
    expect(preview).toContain(`'it'\\''s "quoted" <b>' 'line1\nline2' '42' '7' 'true' 'green tea'`);
    await screenshot(page, 'run-sheet-dark');

    await dialog.getByRole('button', { name: 'Run' }).click();
    const panel = page.getByRole('region', { name: 'Run result' });
    await panel.waitFor();
    expect(await panel.locator('h3').textContent()).toMatch(/^Types — exit 0 in \d+ms$/);
    const record = await newestRun('types', 1);
    expect(record.output).toMatch(
      /^it's "quoted" <b>\|line1\nline2\|42\|7\|true\|green tea\|[^|]+\|h i\|$/,
    );
    expect(await panel.locator('pre').first().textContent()).toBe(record.output);
    expect(String(record.invoked_by)).toMatch(/^web /);
    await page.close();
  });

  test('a run sheet in the light theme (screenshot)', async () => {
    const page = await openPage(seedToken(fx.home.token) + seedTheme('light'));
    await page.locator('[data-tile="/chain"]').click();
    await sheet(page).waitFor();
    await screenshot(page, 'run-sheet-light');
    await page.close();
  });

  test('a section collapses; Cancel and a click outside close the sheet without running', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.locator('[data-tile="/types"]').click();
    const section = sheet(page).getByRole('button', { name: /Tuning/ });
    expect(await section.textContent()).toBe('▾ Tuning · 2');
    await section.click();
    expect(await section.textContent()).toBe('▸ Tuning · 2');
    expect(await input(page, 'r').count()).toBe(0);
    await sheet(page).getByRole('button', { name: 'Cancel' }).click();
    expect(await sheet(page).count()).toBe(0);
    await page.locator('[data-tile="/types"]').click();
    await page.locator('[data-param-sheet-root]').click({ position: { x: 5, y: 5 } });
    expect(await sheet(page).count()).toBe(0);
    expect(fx.home.history('types')).toHaveLength(1);
    await page.close();
  });

  test('a button without shown parameters runs at once; a disabled one does nothing', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.locator('[data-tile="/off"]').click({ force: true });
    await page.locator('[data-tile="/quick"]').click();
    const panel = page.getByRole('region', { name: 'Run result' });
    await panel.waitFor();
    expect(await panel.locator('h3').textContent()).toMatch(/^Quick — exit 0 in \d+ms$/);
    expect(await panel.locator('pre').textContent()).toBe('done\n');
    await panel.getByRole('button', { name: 'Close' }).click();
    expect(await panel.count()).toBe(0);
    expect(fx.home.history('off')).toEqual([]);
    await page.close();
  });

  test('pausing a schedule outside the window says "desktop app only"', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.locator('[data-tile-wrap="/nightly"] [title="Button menu"]').click();
    await page.getByText('⏸ Pause schedule').click();
    await page.getByText('Error: desktop app only').waitFor();
    await page.close();
  });

  test('a button with show_log opens its history with the newest run instead of the panel', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.locator('[data-tile="/logged"]').click();
    const history = page.getByRole('dialog', { name: 'Logged · History' });
    await history.waitFor();
    await history.getByText('logged').first().waitFor();
    expect(await page.getByRole('region', { name: 'Run result' }).count()).toBe(0);
    await page.close();
  });

  test('a service button starts and stops on a press, whatever its parameters', async () => {
    const page = await openPage(seedToken(fx.home.token));
    const tile = page.locator('[data-tile="/daemon"]');
    await tile.getByText('tap to start').waitFor();
    await tile.click();
    await tile.getByText('● running — tap to stop').waitFor();
    expect(await sheet(page).count()).toBe(0);
    await tile.click();
    await tile.getByText('tap to start').waitFor();
    await page.close();
  });

  test('a dynamic option chain: a hidden command parameter feeds the next, and a change fetches again', async () => {
    const page = await openPage(seedToken(fx.home.token));
    const asked: string[] = [];
    page.on('request', (request: Request) => {
      if (request.url().endsWith('/api/param_options')) asked.push(request.postData() ?? '');
    });
    await page.locator('[data-tile="/chain"]').click();
    const svc = input(page, 'svc').locator('select');
    await expect.poll(() => svc.inputValue()).toBe('web on dev-1');
    expect(asked.map((body) => JSON.parse(body))).toEqual([
      { id: 'chain', name: 'host', params: { env: 'dev', host: '', svc: '', note: 'n' } },
      { id: 'chain', name: 'svc', params: { env: 'dev', host: 'dev-1', svc: '', note: 'n' } },
    ]);
    await input(page, 'note').locator('input').fill('changed');
    await input(page, 'env').locator('select').selectOption('prod');
    await expect.poll(() => svc.inputValue()).toBe('web on prod-1');
    expect(asked).toHaveLength(4);
    await svc.selectOption('api on prod-1');
    await sheet(page).getByRole('button', { name: 'Run' }).click();
    await page.getByRole('region', { name: 'Run result' }).waitFor();
    // note is no placeholder: the program appends its value to the command.
    expect((await newestRun('chain', 1)).output).toBe('prod|prod-1|api on prod-1|changed|');
    await page.close();
  });

  test('a file chosen in the browser is staged on the desktop and reaches the command', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.locator('[data-tile="/staged"]').click();
    const picker = input(page, 'f');
    expect(await picker.textContent()).toContain('📁 Choose host file (staged)');
    await picker.locator('input[type=file]').setInputFiles({
      name: 'note.txt',
      mimeType: 'text/plain',
      buffer: Buffer.from('staged content\n'),
    });
    await picker.locator('.knb-file-path').waitFor();
    expect(await picker.locator('.knb-file-path').textContent()).toMatch(/note\.txt$/);
    await sheet(page).getByRole('button', { name: 'Run' }).click();
    await page.getByRole('region', { name: 'Run result' }).waitFor();
    expect((await newestRun('staged', 1)).output).toBe('staged content\n');
    await page.close();
  });
});

describe('the run sheet inside the desktop window (a stand-in bridge)', () => {
  test('host files, folders and images come from the native dialog and reach the command', async () => {
    const chosen = [`${files}/a b.txt`, `${files}/c.png`];
    const page = await openPage(
      fakeBridge({ apiBase: fx.program.base, token: fx.home.token, dialog: chosen }),
    );
    await page.locator('[data-tile="/files"]').click();
    await sheet(page).waitFor();
    const choose = (name: string) => input(page, name).getByRole('button').first().click();
    expect(await input(page, 'one').getByRole('button').first().textContent()).toBe(
      '📁 Choose host file',
    );
    expect(await input(page, 'up').getByRole('button').first().textContent()).toBe(
      '📁 Choose file(s) on this device',
    );
    await choose('one');
    await choose('many');
    await choose('many');
    await input(page, 'many').getByText('4 files selected').waitFor();
    await input(page, 'many').getByTitle('Remove this file').nth(1).click();
    await input(page, 'many').getByText('3 files selected').waitFor();
    await choose('dir');
    await choose('imgs');
    await input(page, 'imgs').getByText('2 images').waitFor();
    await choose('up');
    const dialogs = await page.evaluate(
      () => (window as unknown as { __knbShell: [string, unknown][] }).__knbShell,
    );
    expect(dialogs.map(([, options]) => options)).toEqual([
      { multiple: false, directory: false, title: 'Choose host file' },
      { multiple: true, directory: false, title: 'Choose host file' },
      { multiple: true, directory: false, title: 'Choose host file' },
      { multiple: false, directory: true, title: 'Choose host file or folder' },
      {
        multiple: true,
        filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic'] }],
      },
      { multiple: false, directory: false, title: 'Choose file on this device' },
    ]);

    await sheet(page).getByRole('button', { name: 'Run' }).click();
    await page.getByRole('region', { name: 'Run result' }).waitFor();
    const [a, c] = chosen;
    expect((await newestRun('files', 1)).output).toBe(
      [a, a, a, c, a, a, c, a].map((path) => `${path}|`).join(''),
    );
    const runs = await page.evaluate(() =>
      (window as unknown as { __knbCalls: [string, unknown][] }).__knbCalls.filter(
        ([cmd]) => cmd === 'run_button',
      ),
    );
    expect(runs).toHaveLength(1);
    await page.close();
  });
});

describe('pressing as a user would', () => {
  /** Counts the runs the page asks for. */
  function countRuns(page: Page): string[] {
    const runs: string[] = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/run')) runs.push(request.postData() ?? '');
    });
    return runs;
  }

  test('a double-click only edits, on tiles and schedule rows; a click runs once, Enter at once', async () => {
    // The page's timers stand still unless the test moves them: a click's press waits on one.
    // The clock belongs to the whole browser, so this test has one of its own.
    const browser = await Browser.launch();
    try {
      const page = await browser.newPage(seedToken(fx.home.token));
      await page.clock.install();
      await page.goto(fx.program.base);
      await page.locator('[data-tile="/quick"]').waitFor();
      await page.clock.pauseAt(Date.now() + 60_000);
      const runs = countRuns(page);
      const editor = page.getByRole('dialog', { name: 'Button editor' });

      for (const tile of ['/quick', '/types']) {
        await page.locator(`[data-tile="${tile}"]`).dblclick();
        await editor.waitFor();
        await page.clock.runFor(1_000);
        expect(await sheet(page).count()).toBe(0);
        await editor.getByRole('button', { name: 'Close' }).click();
      }
      await page.locator('.knb-side-row', { hasText: 'Scheduled' }).click();
      const row = page.locator('.knb-schedule-row[data-tile="/nightly"]');
      await row.dblclick();
      await editor.waitFor();
      await page.clock.runFor(1_000);
      await editor.getByRole('button', { name: 'Close' }).click();
      expect(runs).toEqual([]);

      // A click presses once the double-click interval has passed; Enter presses at once.
      await row.click();
      await page.waitForTimeout(300);
      expect(runs).toEqual([]);
      await page.clock.runFor(250);
      await expect.poll(() => runs.length).toBe(1);
      await row.getByText('Nightly', { exact: true }).waitFor();
      await row.focus();
      await page.keyboard.press('Enter');
      await expect.poll(() => runs.length).toBe(2);

      await page.locator('.knb-side-row', { hasText: 'All buttons' }).click();
      const quick = page.locator('[data-tile="/quick"]');
      await quick.click();
      await page.clock.runFor(250);
      await expect.poll(() => runs.length).toBe(3);
      await quick.focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press(' ');
      await expect.poll(() => runs.length).toBe(5);
      expect(JSON.parse(runs[4]!)).toEqual({ id: 'quick', params: {} });
    } finally {
      await browser.close();
    }
  });

  test('the outcome of a press is brought into view, and a success clears an old error', async () => {
    const page = await fx.browser.newPage(seedToken(fx.home.token));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(fx.program.base);
    const inView = async (selector: string) => {
      const box = (await page.locator(selector).boundingBox())!;
      return box.y >= 0 && box.y + box.height <= 800;
    };
    // Pressed at the bottom of the grid: the result panel is drawn below it, out of sight.
    const body = page.locator('.knb-library-body');
    const toBottom = () => body.evaluate((element) => (element.scrollTop = 100_000));
    await page.locator('[data-tile="/quick"]').waitFor();
    await toBottom();
    await page.locator('[data-tile="/quick"]').click();
    await page.locator('.knb-run-result').waitFor();
    expect(await inView('.knb-run-result')).toBe(true);

    // A refused press, its tile far from the error line above the grid.
    await toBottom();
    await page.locator('[data-tile="/refused"]').click();
    const error = page.locator('.knb-library-error');
    await error.waitFor();
    expect(await error.textContent()).toBe(
      'Error: API 400: {"error":"missing params","params":["nobody"]}',
    );
    expect(await inView('.knb-library-error')).toBe(true);
    await page.locator('[data-tile="/quick"]').click();
    await error.waitFor({ state: 'detached' });
    await screenshot(page, 'library-result-1280');
    await page.close();
  });

  test('a one-shot run in progress reads as running and offers no stop', async () => {
    const page = await openPage(seedToken(fx.home.token));
    const tile = page.locator('[data-tile="/slow"]');
    await tile.waitFor();
    // Every text the tile shows while the run goes on.
    await tile.evaluate((element) => {
      const seen: string[] = [];
      (window as unknown as { seen: string[] }).seen = seen;
      new MutationObserver(() => seen.push((element as HTMLElement).innerText)).observe(element, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await tile.click();
    await tile.getByText('● running').waitFor();
    expect(await tile.innerText()).not.toContain('tap to stop');
    // Only services make the sidebar's Running row.
    expect(await page.locator('.knb-side-row', { hasText: /^▶\s*Running/ }).count()).toBe(0);
    await page.getByText(/^Slow — exit 0 in/).waitFor({ timeout: 10_000 });
    await tile.getByText('● running').waitFor({ state: 'detached' });
    const seen = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
    expect(seen.some((text) => text.includes('Starting…'))).toBe(true);
    expect(seen.filter((text) => /Stopping|tap to stop/.test(text))).toEqual([]);
    expect(fx.home.history('slow')).toHaveLength(1);
    await page.close();
  });

  test('a select and a slider show the values they send', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.locator('[data-tile="/pick"]').click();
    const select = input(page, 'env').locator('select');
    // The default is none of the options: shown as what is sent, not as the first option.
    expect(await select.inputValue()).toBe('prod');
    expect(await select.locator('option').allTextContents()).toEqual(['prod', 'dev', 'staging']);
    const slider = input(page, 'n');
    expect(await slider.locator('input[type=range]').inputValue()).toBe('2');
    expect(await slider.innerText()).toBe('2');
    expect(
      await sheet(page)
        .getByText(/^Required before run/)
        .count(),
    ).toBe(0);
    expect(await sheet(page).locator('.knb-sheet-preview').textContent()).toBe(
      "echo to 'prod' x'2'",
    );
    await sheet(page).getByRole('button', { name: 'Run' }).click();
    await page.getByRole('region', { name: 'Run result' }).waitFor();
    expect((await newestRun('pick', 1)).output).toBe('to prod x2\n');
    await page.close();
  });

  test('a collapsed section holding a missing value opens; Run stays in sight at 800 × 600', async () => {
    const page = await openPage(seedToken(fx.home.token));
    await page.setViewportSize({ width: 800, height: 600 });
    await page.locator('[data-tile="/grouped"]').click();
    const dialog = sheet(page);
    expect(await dialog.getByRole('button', { name: /More/ }).textContent()).toBe('▾ More · 1');
    const run = dialog.getByRole('button', { name: 'Run' });
    const box = (await run.boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(600);
    expect(await dialog.getByText('Required before run: z').isVisible()).toBe(true);
    await screenshot(page, 'run-sheet-800x600');

    // Escape in an option list closes the list only.
    await input(page, 'city').locator('button').first().click();
    await page.getByPlaceholder('Filter options…').waitFor();
    await page.keyboard.press('Escape');
    await page.getByPlaceholder('Filter options…').waitFor({ state: 'detached' });
    expect(await dialog.count()).toBe(1);

    await input(page, 'z').locator('input').fill('zed');
    await run.click();
    await page.getByRole('region', { name: 'Run result' }).waitFor();
    // The parameters without a placeholder are appended by the program.
    expect((await newestRun('grouped', 1)).output).toBe('a zed c1 b c d e f g h i j\n');
    await page.close();
  });
});
