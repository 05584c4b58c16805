import { describe, expect, test } from 'vitest';
import { normalizeButton, toSaveShape, type PageDef } from '../../model';
import {
  chooseRunMode,
  decimalValue,
  historyLimitValue,
  isValidId,
  newButton,
  newButtonId,
  newParam,
  normalizeTags,
  optionsFromText,
  paramHint,
  saveProblem,
  testOutputText,
  timeoutValue,
} from './editorRules';

function def(extra: object): PageDef {
  return normalizeButton({ def: { id: 'b', title: 'T', command: 'c', ...extra } }).def;
}

describe('typed texts to stored values', () => {
  test.each([
    ['Work/Home, Errands', ['work', 'home', 'errands']],
    ['@@Urgent,  big   deal ,, /', ['urgent', 'big deal']],
    ['a, A, a ', ['a']],
    ['x'.repeat(32) + ',' + 'y'.repeat(33), ['x'.repeat(32)]],
  ])('tags from %j', (text, expected) => {
    expect(normalizeTags(text)).toEqual(expected);
  });

  test('at most 20 tags: a 21st is dropped', () => {
    const text = Array.from({ length: 21 }, (_, i) => `t${i}`).join(',');
    expect(normalizeTags(text)).toHaveLength(20);
    expect(normalizeTags(text)).not.toContain('t20');
  });

  test.each([
    ['', null],
    ['  ', null],
    ['-5', 0],
    ['2.7', 2],
    ['30s', 30],
    ['abc', 0],
    [' 12', 12],
  ])('timeout %j stores %j', (text, expected) => {
    expect(timeoutValue(text)).toBe(expected);
  });

  test.each([
    ['', null],
    ['3.9', 3],
    ['0', 0],
    ['-2.5', 0],
    ['lots', 0],
  ])('history limit %j stores %j', (text, expected) => {
    expect(historyLimitValue(text)).toBe(expected);
  });

  test.each([
    ['', null],
    ['1.5', 1.5],
    ['-0.25', -0.25],
    ['1e2', 100],
    ['1,5', null],
    ['Infinity', null],
  ])('decimal %j stores %j', (text, expected) => {
    expect(decimalValue(text)).toBe(expected);
  });

  test('options are split at commas, trimmed, empty ones dropped', () => {
    expect(optionsFromText('a, b,')).toEqual(['a', 'b']);
    expect(optionsFromText(' , ')).toEqual([]);
  });
});

describe('a new button', () => {
  test('starts in the root with a btn- id, the zap icon and show_log on', () => {
    const id = newButtonId();
    expect(id).toMatch(/^btn-[0-9a-z]{6}$/);
    expect(newButtonId(() => new Uint8Array([0, 9, 10, 35, 36, 255]))).toBe('btn-09az03');
    const { folder, def: fresh } = newButton('btn-x');
    expect(folder).toBe('');
    expect(fresh).toMatchObject({
      id: 'btn-x',
      title: 'New button',
      command: 'echo hello',
      icon: 'lucide:zap',
      show_log: true,
      enabled: true,
      run_mode_raw: 'short',
      notify_on_done: false,
      restart_on_exit: true,
      size: 1,
      shape: 'rounded',
    });
    expect(toSaveShape(fresh)).toMatchObject({ color: '#3B82F6', runMode: 'short' });
    expect(saveProblem(fresh, '')).toBeNull();
  });

  test('palette blocks get their names and fields, nothing else set', () => {
    expect(newParam('select')).toMatchObject({
      name: 'choice',
      type: 'select',
      options: ['a', 'b'],
    });
    expect(newParam('command')).toMatchObject({
      name: 'item',
      source_command: 'ls ~',
      output_mode: 'pick',
      is_internal: null,
    });
    expect(newParam('image')).toMatchObject({ name: 'imgs', type: 'image', default: null });
  });
});

describe('run mode', () => {
  test('scheduled fills an hourly schedule when there is none; long and scheduled notify', () => {
    const chosen = chooseRunMode(def({}), 'scheduled', '');
    expect(chosen.scheduleText).toBe('0 * * * *');
    expect(chosen.def).toMatchObject({
      run_mode_raw: 'scheduled',
      notify_on_done: true,
      schedule: '0 * * * *',
    });
    const kept = chooseRunMode(def({ schedule: '5 4 * * *' }), 'scheduled', '5 4 * * *');
    expect(kept.scheduleText).toBe('5 4 * * *');
    expect(chooseRunMode(def({}), 'long', '').def.notify_on_done).toBe(true);
    expect(chooseRunMode(def({ notify_on_done: true }), 'service', '').def.notify_on_done).toBe(
      false,
    );
  });
});

describe('checks before saving', () => {
  test.each([
    [{ title: '  ' }, '', 'id, title, command are required'],
    [{ id: '' }, '', 'id, title, command are required'],
    [{ command: '' }, '', 'id, title, command are required'],
    [{ id: 'a/b' }, '', 'invalid id'],
    [{ id: '..x' }, '', 'invalid id'],
    [{ id: '.' }, '', 'invalid id'],
    [{ runMode: 'scheduled' }, '', 'schedule: no schedule'],
    [{ runMode: 'scheduled' }, '0 25 * * *', 'schedule: hour: Invalid value “25” (allowed 0-23).'],
    [{ runMode: 'Scheduled' }, '@daily', null],
    [{ runMode: 'short' }, 'nonsense', null],
    [
      {
        params: [
          { name: 'n', type: 'number', min: 5, max: 1 },
          { name: 's', type: 'string', min: 1 },
          { name: 'm', type: 'number', step: 0 },
        ],
      },
      '',
      'param "n": min must be ≤ max; param "m": step must be > 0',
    ],
    [{ params: [{ name: 's', type: 'text', multiple: true }] }, '', null],
  ])('%o with schedule %j: %j', (extra, schedule, expected) => {
    expect(saveProblem(def(extra), schedule)).toBe(expected);
  });

  test.each([
    ['deploy', true],
    ['with space', true],
    ['', false],
    ['.', false],
    ['a\\b', false],
  ])('id %j is valid: %s', (id, expected) => {
    expect(isValidId(id)).toBe(expected);
  });
});

describe('texts', () => {
  test('test output: exit, duration, stdout, then stderr only when there is some', () => {
    const base = { stdout: 'out', stderr: '', duration_ms: 12, timed_out: false };
    expect(testOutputText({ ...base, exit_code: 0 } as never)).toBe('exit 0 in 12ms\nout');
    expect(testOutputText({ ...base, exit_code: null, stderr: 'err' } as never)).toBe(
      'exit ? in 12ms\nout\nerr',
    );
  });

  test.each([
    [{ name: 'p', type: 'string' }, 'Referenced as {{p}} in the command above.'],
    [
      { name: 'f', type: 'file', multiple: true },
      'Referenced as {{f}} in the command above. Each chosen file becomes its own quoted arg.',
    ],
    [
      { name: 'u', type: 'upload', multiple: true },
      'Referenced as {{u}} in the command above. Device-side file: on a phone the picker uploads it and the value is the host path; here it is a local file. Each chosen file becomes its own quoted arg.',
    ],
    [
      { name: 'd', type: 'device' },
      'Referenced as {{d}} in the command above. Value = the app that runs it (phone du-… / this desktop desk id). No input.',
    ],
  ])('hint of %o', (param, expected) => {
    expect(paramHint(normalizeButton({ def: { params: [param] } }).def.params[0]!)).toBe(expected);
  });
});
