// What most browser test files share: a temporary home that the file fills, the real program
// serving it on 127.0.0.1, and Chromium; started before the file's tests, removed after them.
import { afterAll, beforeAll, type TestContext } from 'vitest';
import { Browser } from './browser';
import { freePort, Home, Program } from './program';

export interface Fixture {
  home: Home;
  program: Program;
  browser: Browser;
}

/** Registers the start and the clean-up; the fields are there once the file's tests run. */
export function programFixture(fill: (home: Home) => void = () => {}): Fixture {
  const fixture = {} as Fixture;
  beforeAll(async () => {
    fixture.home = new Home();
    fill(fixture.home);
    fixture.program = new Program(fixture.home, await freePort());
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

/** Skips the calling test while the program does not serve every one of these routes yet. */
export async function needRoutes(
  context: TestContext,
  program: Program,
  routes: [method: string, path: string][],
): Promise<void> {
  const served = await Promise.all(routes.map(([method, path]) => program.serves(method, path)));
  if (served.includes(false)) context.skip();
}
