import { describe, expect, test } from 'vitest';
import {
  formatSize,
  formatWhen,
  liveStatus,
  revealLabel,
  runningDetails,
  runsCountText,
  summarizeRun,
} from './historyFormat';

test.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1536, '1.5 KB'],
  [10_485_760, '10 MB'],
  [12 * 1024 * 1024 + 300_000, '12 MB'],
  [5 * 1024 ** 5, '5120 TB'],
  [-1, '—'],
  [Number.NaN, '—'],
  ['12', '—'],
])('formatSize(%j) is %s', (bytes, text) => {
  expect(formatSize(bytes)).toBe(text);
});

test('formatWhen: a dash for nothing, unreadable text as it is, else a local date', () => {
  expect(formatWhen(undefined)).toBe('—');
  expect(formatWhen('')).toBe('—');
  expect(formatWhen('yesterday-ish')).toBe('yesterday-ish');
  expect(formatWhen('2025-01-06T08:30:00Z')).toBe(
    new Date('2025-01-06T08:30:00Z').toLocaleString(),
  );
});

describe('a run record', () => {
  test.each([
    [{ exit_code: 0 }, true, 'Success'],
    [{ exit_code: 0, timed_out: true }, false, 'Timed out'],
    [{ exit_code: 2 }, false, 'Failed'],
    [{ exit_code: null, timed_out: true }, false, 'Timed out'],
    [{}, false, 'Failed'],
  ])('%j: ok %s, %s', (run, ok, word) => {
    expect(summarizeRun(run)).toMatchObject({ ok, word });
  });

  test('details, a missing exit code and invoker, the cut output', () => {
    const run = summarizeRun({ invoked_by: '', exit_code: null, output: 'x'.repeat(4_500) });
    expect(run.details).toBe(' · — · exit ? · —');
    expect(run.output).toHaveLength(4_000);
    expect(run.duration).toBeNull();
    expect(summarizeRun({ duration_ms: 12, invoked_by: 'web host' })).toMatchObject({
      duration: '12ms',
      details: ' · web host · exit ? · —',
    });
  });

  test('an artifact is read when it is an object', () => {
    expect(summarizeRun({ artifact: null }).artifact).toBeNull();
    expect(
      summarizeRun({ artifact: { file: 'a.png', size: 3, mtime: 't', orig: '/tmp/a.png' } })
        .artifact,
    ).toEqual({ file: 'a.png', size: 3, mtime: 't', orig: '/tmp/a.png' });
  });
});

test('run counts', () => {
  expect(runsCountText(0)).toBe('0 runs — newest first');
  expect(runsCountText(1)).toBe('1 run — newest first');
  expect(runsCountText(2)).toBe('2 runs — newest first');
});

test('the live status: idle without a status, the running details with one', () => {
  expect(liveStatus({ state: 'idle' })).toEqual({ state: 'idle' });
  const running = liveStatus({
    status: { state: 'running', mode: 'long', pid: 42, started_at: '' },
    tail: 'so far',
  });
  expect(running).toMatchObject({ state: 'running', tail: 'so far' });
  expect(runningDetails(running)).toBe(' (long) · pid 42 · started —');
  expect(runningDetails({ state: 'running' })).toBe(' · started —');
});

test('the reveal button names Finder only on a Mac', () => {
  expect(revealLabel('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe(
    '파일 관리자에서 보기',
  );
  expect(revealLabel('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe('Finder에서 보기');
});
