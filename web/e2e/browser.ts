// Debian's Chromium driven by playwright-core, headless, with a fresh profile that is removed
// afterwards. Nothing is downloaded: the browser is the system's.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Locator, type Page } from 'playwright-core';
// How every browser test starts Debian's chromium (headless: true adds --headless).
import launch from '../../tests/support/chromium.json';

export class Browser {
  private constructor(
    private readonly context: BrowserContext,
    private readonly profile: string,
  ) {}

  static async launch(): Promise<Browser> {
    const profile = mkdtempSync(join(tmpdir(), 'knb-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: launch.executablePath,
      headless: true,
      args: launch.args,
    });
    return new Browser(context, profile);
  }

  /** A new tab (with its own session storage); `init` runs before any page script. */
  async newPage(init?: string): Promise<Page> {
    const page = await this.context.newPage();
    if (init) await page.addInitScript(init);
    return page;
  }

  async close(): Promise<void> {
    await this.context.close();
    rmSync(this.profile, { recursive: true, force: true });
  }
}

/** An init script that gives the tab its bearer token, as an earlier prompt would have. */
export function seedToken(token: string): string {
  return `sessionStorage.setItem('knb-token', ${JSON.stringify(token)});`;
}

/** An init script that starts the page in a theme ("light" or "dark"). */
export function seedTheme(theme: 'light' | 'dark'): string {
  return `localStorage.setItem('knb-theme', ${JSON.stringify(theme)});`;
}

/** Where screenshots go: build/screenshots/ in the checkout, kept as test artifacts. */
export const SCREENSHOTS = fileURLToPath(new URL('../../build/screenshots/', import.meta.url));

/** Saves a screenshot of the page (or of one element) as build/screenshots/<name>.png. */
export async function screenshot(target: Page | Locator, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await target.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
}
