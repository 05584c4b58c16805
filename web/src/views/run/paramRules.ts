// The rules of a button's parameters as the run sheet and the editor see them: which are shown,
// their starting values, sections, lints, what blocks a run, number clamping and the command
// preview. Pure functions over the page's button form; nothing here talks to the program.
import type { Params } from '../../api';
import type { PageButton, PageParam, ParamGroup } from '../../model';

/** A field of a parameter as text: numbers and booleans as written, absent values empty. */
export function fieldText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

export function paramName(param: PageParam): string {
  return fieldText(param.name);
}

export function paramType(param: PageParam): string {
  return fieldText(param.type);
}

/** A number field (min, max, step) when it is set to a finite number; null otherwise. */
export function numberField(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  const number = Number(value);
  return Number.isFinite(number) ? number : null;
}

function isSet(value: unknown): boolean {
  return value !== null && value !== undefined;
}

/** Image parameters, and file or upload parameters marked multiple, hold one item per line. */
export function isMultiValue(param: PageParam): boolean {
  const type = paramType(param);
  return type === 'image' || ((type === 'file' || type === 'upload') && param.multiple === true);
}

/** The items of a multi-value text: one per line, trimmed, empty lines dropped. */
export function splitItems(value: string): string[] {
  return value
    .split('\n')
    .map((item) => item.trim())
    .filter((item) => item !== '');
}

export function joinItems(items: readonly string[]): string {
  return items.join('\n');
}

/** A command parameter whose options come from its source command. */
export function hasSourceCommand(param: PageParam): boolean {
  return paramType(param) === 'command' && fieldText(param.source_command) !== '';
}

/** The parameters the run sheet shows: neither internal nor of type "device". */
export function shownParams(params: readonly PageParam[]): PageParam[] {
  return params.filter((param) => param.is_internal !== true && paramType(param) !== 'device');
}

/** Every parameter, shown or not, at its default (or the empty text). */
export function initialValues(params: readonly PageParam[]): Params {
  const values: Params = {};
  for (const param of params) values[paramName(param)] = fieldText(param.default);
  return values;
}

/**
 * The run sheet's starting values: every parameter at its default, except that a shown number
 * with a slider (both bounds set and in order) whose default is not a number starts at the
 * minimum, where the slider stands, so that the value seen is the value sent.
 */
export function sheetStartValues(params: readonly PageParam[]): Params {
  const values = initialValues(params);
  for (const param of shownParams(params)) {
    const range = paramType(param) === 'number' ? numberRange(param) : null;
    const name = paramName(param);
    if (range && !isNumberText(values[name] ?? '')) values[name] = String(range.min);
  }
  return values;
}

// ---- Lints ---------------------------------------------------------------------------------

export interface ParamLint {
  severity: 'error' | 'warning';
  code: string;
  message: string;
}

export function paramLints(param: PageParam): ParamLint[] {
  const lints: ParamLint[] = [];
  const type = paramType(param);
  if (type === 'number') {
    const [min, max] = [numberField(param.min), numberField(param.max)];
    if (min !== null && max !== null && min > max) {
      lints.push({ severity: 'error', code: 'min_gt_max', message: 'min must be ≤ max' });
    }
    if (isSet(param.step) && !(Number(param.step) > 0)) {
      lints.push({ severity: 'error', code: 'step_nonpositive', message: 'step must be > 0' });
    }
    return lints;
  }
  if (param.multiple === true && type !== 'file' && type !== 'upload') {
    lints.push({
      severity: 'warning',
      code: 'multiple_nonfile',
      message: 'multiple only applies to types file/upload',
    });
  }
  if (isSet(param.min) || isSet(param.max) || isSet(param.step)) {
    lints.push({
      severity: 'warning',
      code: 'bounds_nonnumber',
      message: 'min/max/step only apply to type number',
    });
  }
  return lints;
}

// ---- Sections ------------------------------------------------------------------------------

export interface ParamSection {
  /** Null for the untitled first section, which has no header and never collapses. */
  title: string | null;
  collapsed: boolean;
  params: PageParam[];
}

export function groupParams(
  params: readonly PageParam[],
  groups: readonly ParamGroup[] | null,
): ParamSection[] {
  const groupOf = (param: PageParam) => fieldText(param.group).trim();
  const sections: ParamSection[] = [];
  const ungrouped = params.filter((param) => groupOf(param) === '');
  if (ungrouped.length > 0) sections.push({ title: null, collapsed: false, params: ungrouped });

  const seen = new Set<string>();
  const addSection = (title: string, collapsed: boolean) => {
    if (title === '' || seen.has(title)) return;
    seen.add(title);
    const members = params.filter((param) => groupOf(param) === title);
    if (members.length > 0) sections.push({ title, collapsed, params: members });
  };
  for (const group of groups ?? []) addSection(fieldText(group.title).trim(), group.collapsed);
  for (const param of params) addSection(groupOf(param), false);
  return sections;
}

/**
 * The titled sections that start collapsed but hold a value still required: they open, so that
 * nothing blocking Run is hidden. Answers the collapsed state to start from per section title.
 */
export function openForRequired(
  sections: readonly ParamSection[],
  required: readonly string[],
): Record<string, boolean> {
  const open: Record<string, boolean> = {};
  for (const section of sections) {
    if (section.title === null || !section.collapsed) continue;
    if (section.params.some((param) => required.includes(paramName(param)))) {
      open[section.title] = false;
    }
  }
  return open;
}

// ---- Values before a run -------------------------------------------------------------------

/** A non-empty text that reads as a finite number. */
export function isNumberText(value: string): boolean {
  return value.trim() !== '' && Number.isFinite(Number(value));
}

/** The names of shown parameters that block Run: empty values, and numbers that are not numbers. */
export function requiredNames(params: readonly PageParam[], values: Params): string[] {
  return shownParams(params)
    .filter((param) => {
      const value = values[paramName(param)] ?? '';
      return value === '' || (paramType(param) === 'number' && !isNumberText(value));
    })
    .map(paramName);
}

/** The range of a number parameter when both bounds are set and in order. */
export function numberRange(param: PageParam): { min: number; max: number } | null {
  const [min, max] = [numberField(param.min), numberField(param.max)];
  return min !== null && max !== null && min <= max ? { min, max } : null;
}

export function clampNumberValues(params: readonly PageParam[], values: Params): Params {
  const clamped: Params = { ...values };
  for (const param of params) {
    const range = paramType(param) === 'number' ? numberRange(param) : null;
    const name = paramName(param);
    const value = clamped[name];
    if (!range || value === undefined || !isNumberText(value)) continue;
    clamped[name] = String(Math.min(range.max, Math.max(range.min, Number(value))));
  }
  return clamped;
}

// ---- Preview -------------------------------------------------------------------------------

/** One shell word: the text in single quotes, each quote inside written '\''. */
export function shellQuote(text: string): string {
  return `'${text.split("'").join(`'\\''`)}'`;
}

export function quoteArg(param: PageParam, value: string): string {
  if (!isMultiValue(param)) return shellQuote(value);
  const items = splitItems(value);
  return items.length === 0 ? "''" : items.map(shellQuote).join(' ');
}

/** The command as it would run with these values, for the user's eyes only. */
export function previewCommand(button: PageButton, values: Params): string {
  let command = fieldText(button.def.command);
  const unused: string[] = [];
  for (const param of button.def.params) {
    const name = paramName(param);
    const value = values[name] || fieldText(param.default);
    const placeholder = `{{${name}}}`;
    if (command.includes(placeholder)) {
      // Split and join: a replacement string would read "$&" and the like in values.
      command = command.split(placeholder).join(quoteArg(param, value));
    } else if (param.is_internal !== true) {
      unused.push(quoteArg(param, value));
    }
  }
  if (unused.length > 0)
    command = command === '' ? unused.join(' ') : `${command} ${unused.join(' ')}`;
  return command === '' ? '(empty)' : command;
}
