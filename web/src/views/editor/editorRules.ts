// The button editor's rules: a new button, how typed texts become stored values (tags, numbers,
// option lists, checkboxes), the run-mode choice, the checks before saving and the test output.
// Pure functions; the editor's components and actions call them.
import type { RunResult } from '../../api';
import {
  cronProblem,
  normalizeParam,
  runModeWord,
  type PageButton,
  type PageDef,
  type PageParam,
} from '../../model';
import { fieldText, paramLints, paramName } from '../run/paramRules';

// ---- A new button --------------------------------------------------------------------------

const ID_CHARACTERS = '0123456789abcdefghijklmnopqrstuvwxyz';

/** "btn-" and 6 random characters of 0-9 and a-z. */
export function newButtonId(random: (count: number) => Uint8Array = randomBytes): string {
  const bytes = random(6);
  return 'btn-' + [...bytes].map((byte) => ID_CHARACTERS[byte % ID_CHARACTERS.length]).join('');
}

function randomBytes(count: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(count));
}

export function newButton(id = newButtonId()): PageButton {
  return {
    folder: '',
    def: {
      id,
      title: 'New button',
      command: 'echo hello',
      description: null,
      params: [],
      param_groups: null,
      color_hex: '#3B82F6',
      size: 1,
      shape: 'rounded',
      icon: 'lucide:zap',
      show_log: true,
      enabled: true,
      run_mode_raw: 'short',
      notify_on_done: false,
      restart_on_exit: true,
      tags: [],
    },
  };
}

// ---- Parameters ----------------------------------------------------------------------------

export const PARAM_TYPES = [
  'string',
  'text',
  'number',
  'boolean',
  'select',
  'file',
  'upload',
  'path',
  'command',
  'image',
  'device',
] as const;

export type ParamType = (typeof PARAM_TYPES)[number];

export interface PaletteEntry {
  type: ParamType;
  icon: string;
  tooltip: string;
  /** The keys of the new parameter besides its type. */
  fields: Partial<Record<keyof PageParam, unknown>>;
}

export const PALETTE: readonly PaletteEntry[] = [
  {
    type: 'string',
    icon: '⌨️',
    tooltip: 'string — single-line text input',
    fields: { name: 'text' },
  },
  { type: 'text', icon: '📝', tooltip: 'text — multiline free text', fields: { name: 'body' } },
  {
    type: 'number',
    icon: '🔢',
    tooltip: 'number — numeric input (min + max adds a run-sheet slider)',
    fields: { name: 'count' },
  },
  { type: 'boolean', icon: '☑️', tooltip: 'boolean — yes/no toggle', fields: { name: 'confirm' } },
  {
    type: 'select',
    icon: '📋',
    tooltip: 'select — dropdown of fixed options',
    fields: { name: 'choice', options: ['a', 'b'] },
  },
  {
    type: 'device',
    icon: '🆔',
    tooltip: 'device — no input; the app that runs the button fills its own id',
    fields: { name: 'device' },
  },
  {
    type: 'file',
    icon: '📄',
    tooltip: 'file — host file: a paired phone browses the host; desktop: local picker',
    fields: { name: 'file' },
  },
  {
    type: 'upload',
    icon: '📤',
    tooltip:
      'upload — device file: pick a file on the phone and upload it (multiple allowed); desktop: local file',
    fields: { name: 'upload' },
  },
  {
    type: 'path',
    icon: '📂',
    tooltip: 'path — host (desktop) file or folder',
    fields: { name: 'dir' },
  },
  {
    type: 'command',
    icon: '🧾',
    tooltip: "command — pick a line from another command's output",
    fields: { name: 'item', source_command: 'ls ~', output_mode: 'pick' },
  },
  {
    type: 'image',
    icon: '🖼',
    tooltip: 'image — phone photo → uploaded to the desktop (desktop: local picker)',
    fields: { name: 'imgs' },
  },
];

/** The palette entries whose tooltips the side hint repeats, in its order. */
export const SIDE_HINT_TYPES: readonly ParamType[] = ['file', 'upload', 'path', 'image', 'text'];

export function newParam(type: ParamType): PageParam {
  const entry = PALETTE.find((candidate) => candidate.type === type);
  return normalizeParam({ ...entry?.fields, type });
}

/** The hint under a parameter block: how the command sees it. */
export function paramHint(param: PageParam): string {
  const type = fieldText(param.type);
  const multiple = param.multiple === true;
  let hint = `Referenced as {{${paramName(param)}}} in the command above.`;
  if (type === 'image') hint += ' Each image becomes its own quoted arg.';
  if (type === 'file' && multiple) hint += ' Each chosen file becomes its own quoted arg.';
  if (type === 'upload') {
    hint +=
      ' Device-side file: on a phone the picker uploads it and the value is the host path; here it is a local file.';
    if (multiple) hint += ' Each chosen file becomes its own quoted arg.';
  }
  if (type === 'text') hint += ' Multiline free text — passed as one quoted arg.';
  if (type === 'device') {
    hint += ' Value = the app that runs it (phone du-… / this desktop desk id). No input.';
  }
  return hint;
}

// ---- Typed texts to stored values ----------------------------------------------------------

const MAX_TAGS = 20;
const MAX_TAG_LENGTH = 32;

/** Tags from a typed text: split at "," and "/", normalised, short and distinct, at most 20. */
export function normalizeTags(text: string): string[] {
  const tags: string[] = [];
  for (const piece of text.split(/[,/]/)) {
    const tag = piece.trim().toLowerCase().replace(/^@+/, '').replace(/\s+/g, ' ');
    if (tag === '' || [...tag].length > MAX_TAG_LENGTH || tags.includes(tag)) continue;
    tags.push(tag);
    if (tags.length === MAX_TAGS) break;
  }
  return tags;
}

/** Option texts from a typed list: split at commas, trimmed, empty ones dropped. */
export function optionsFromText(text: string): string[] {
  return text
    .split(',')
    .map((option) => option.trim())
    .filter((option) => option !== '');
}

/** Null for a blank text, else the finite number it reads as, else null. */
export function decimalValue(text: string): number | null {
  if (text.trim() === '') return null;
  const number = Number(text);
  return Number.isFinite(number) ? number : null;
}

/** The timeout in seconds: null when empty, else the whole number the text begins with, ≥ 0. */
export function timeoutValue(text: string): number | null {
  if (text.trim() === '') return null;
  const number = parseInt(text, 10);
  return Number.isNaN(number) ? 0 : Math.max(0, number);
}

/** The history limit: null when empty, else the number taken down to a whole one, ≥ 0. */
export function historyLimitValue(text: string): number | null {
  if (text.trim() === '') return null;
  const number = Math.floor(Number(text));
  return Number.isFinite(number) ? Math.max(0, number) : 0;
}

/** A text field's stored value: the empty text means null. */
export function textOrNull(text: string): string | null {
  return text === '' ? null : text;
}

/** A flag checkbox's stored value: true when ticked, null (no key) when cleared. */
export function flagValue(checked: boolean): true | null {
  return checked ? true : null;
}

// ---- Run mode ------------------------------------------------------------------------------

export const RUN_MODES = [
  { value: 'short', label: 'Immediate — short (5s default)' },
  { value: 'long', label: 'Long Running — long (600s default)' },
  { value: 'service', label: 'Service — service (until stopped)' },
  { value: 'scheduled', label: 'Scheduled — scheduled (cron times)' },
] as const;

export const DEFAULT_SCHEDULE = '0 * * * *';

/**
 * The def and schedule text after choosing a run mode: long and scheduled runs notify when done;
 * a button without a schedule that becomes scheduled gets an hourly one.
 */
export function chooseRunMode(
  def: PageDef,
  mode: string,
  scheduleText: string,
): { def: PageDef; scheduleText: string } {
  const next: PageDef = {
    ...def,
    run_mode_raw: mode,
    notify_on_done: mode === 'long' || mode === 'scheduled',
  };
  if (mode === 'scheduled' && fieldText(def.schedule).trim() === '') {
    next.schedule = DEFAULT_SCHEDULE;
    return { def: next, scheduleText: DEFAULT_SCHEDULE };
  }
  return { def: next, scheduleText };
}

// ---- Checks before saving ------------------------------------------------------------------

/** An id the library can store: not empty, no "/", "\" or "..", and not the folder itself ("."). */
export function isValidId(id: string): boolean {
  return id !== '' && id !== '.' && !/[/\\]/.test(id) && !id.includes('..');
}

export const INVALID_ID = 'invalid id';

/** The first reason Done refuses to save, or null when the button may be saved. */
export function saveProblem(def: PageDef, scheduleText: string): string | null {
  const blank = (value: unknown) => fieldText(value).trim() === '';
  if (blank(def.id) || blank(def.title) || blank(def.command)) {
    return 'id, title, command are required';
  }
  if (!isValidId(def.id)) return INVALID_ID;
  if (runModeWord(def) === 'scheduled') {
    const problem = cronProblem(scheduleText);
    if (problem !== null) return `schedule: ${problem}`;
  }
  const paramErrors = def.params.flatMap((param) =>
    paramLints(param)
      .filter((lint) => lint.severity === 'error')
      .map((lint) => `param "${paramName(param)}": ${lint.message}`),
  );
  return paramErrors.length > 0 ? paramErrors.join('; ') : null;
}

/** "exit <code> in <ms>ms", then stdout, then stderr when there is any. */
export function testOutputText(result: RunResult): string {
  const head = `exit ${result.exit_code ?? '?'} in ${result.duration_ms}ms`;
  return `${head}\n${result.stdout}` + (result.stderr ? `\n${result.stderr}` : '');
}

/** Shown on top of the editor in a browser, before any work is done. */
export const BROWSER_SAVE_NOTE =
  'Saving needs the desktop window: the REST API has no route that saves a button, so changes ' +
  'made in a browser cannot be saved or test-run. Delete works here.';
/** Why Done and Test run are off in a browser. */
export const BROWSER_SAVE_REASON = 'Saving needs the desktop window';

export const DISABLED_TEST_RUN =
  'This button is disabled (enabled: false) — switch Enabled on to test-run it.';
