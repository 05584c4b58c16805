// Ends a test run with one plain line, "N passed, N failed" (", N skipped" when some were), after
// vitest's own report. A test file that failed before any of its tests ran counts as one failure,
// and so does each unhandled error, so a broken run can never read as all passed.
import type { Reporter, TestModule } from 'vitest/node';

export default class SummaryReporter implements Reporter {
  private line = '';

  onTestRunEnd(modules: ReadonlyArray<TestModule>, unhandledErrors: ReadonlyArray<unknown>) {
    let passed = 0;
    let failed = unhandledErrors.length;
    let skipped = 0;
    for (const module of modules) {
      const tests = [...module.children.allTests()];
      if (tests.length === 0 && module.state() === 'failed') failed++;
      for (const test of tests) {
        const state = test.result().state;
        if (state === 'passed') passed++;
        else if (state === 'failed') failed++;
        else skipped++;
      }
    }
    this.line = `${passed} passed, ${failed} failed` + (skipped > 0 ? `, ${skipped} skipped` : '');
  }

  // Called after every reporter's end-of-run hook, so the line comes after vitest's own summary.
  onFinished() {
    process.stdout.write(`\n${this.line}\n`);
  }
}
