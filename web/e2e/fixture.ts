// What most browser test files share: a temporary home that the file fills, the real program
// serving it on 127.0.0.1, and Chromium; started before the file's tests, removed after them.
import { afterAll, beforeAll } from 'vitest';
import { Browser } from './browser';
import { freePort, Home, Program } from './program';

export interface Fixture {
  home: Home;
  program: Program;
  browser: Browser;
}

/**
 * Registers the start and the clean-up; the fields are there once the file's tests run. `env` is
 * read when the program starts and adds to its environment.
 */
export function programFixture(
  fill: (home: Home) => void = () => {},
  env: () => Record<string, string | undefined> = () => ({}),
): Fixture {
  const fixture = {} as Fixture;
  beforeAll(async () => {
    fixture.home = new Home();
    fill(fixture.home);
    fixture.program = new Program(fixture.home, await freePort(), env());
    await fixture.program.start();
    fixture.browser = await Browser.launch();
  });
  afterAll(async () => {
    await fixture.browser?.close();
    await fixture.program?.stop();
    fixture.home?.remove();
  });
  return fixture;
}
