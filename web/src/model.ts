// The page's form of a button and the pure helpers every view shares: normalising the library
// listing and turning it back into the stored record shape, labels, the run-mode rule, short time
// texts, a cron parser with the program's messages, the look of a tile, notification filters and
// the openable-artifact test. Nothing here talks to the program or keeps state.
import type { CSSProperties } from 'react';

/** A JSON object as the program sends it. */
export type JsonObject = { [key: string]: unknown };

/** One parameter as the page holds it: exactly these keys, in this order. */
export interface PageParam {
  name: unknown;
  type: unknown;
  default: unknown;
  description: unknown;
  options: unknown;
  source_command: unknown;
  output_mode: unknown;
  separator: unknown;
  is_internal: unknown;
  tab_separated: unknown;
  multiple: unknown;
  min: unknown;
  max: unknown;
  step: unknown;
  group: unknown;
}

export interface ParamGroup {
  title: string;
  collapsed: boolean;
}

/** A listed button record with the page's keys; every other key passes through unchanged. */
export interface PageDef extends JsonObject {
  id: string;
  title?: string;
  color_hex: string;
  run_mode_raw: string | null;
  params: PageParam[];
  param_groups: ParamGroup[] | null;
}

/** A button as the page holds it; `folder` is the empty text for the library's root. */
export interface PageButton {
  folder: string;
  def: PageDef;
}

export interface BrokenBundle {
  path?: string;
  folder?: string;
  name?: string;
  error?: string;
  kind?: string;
}

export interface DesktopNotification {
  id: string;
  title?: string;
  body?: string;
  subtitle?: string;
  button_id?: string;
  category_id?: string;
  created_at?: string;
  read?: boolean;
}

export type RunModeWord = 'short' | 'long' | 'service' | 'scheduled';

export const DEFAULT_COLOR = '#3B82F6';

function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// ---- Buttons -------------------------------------------------------------------------------

export function normalizeParam(raw: unknown): PageParam {
  const p = isObject(raw) ? raw : {};
  return {
    name: p.name ?? null,
    type: p.type ?? null,
    default: p.default ?? null,
    description: p.description ?? null,
    options: p.options ?? null,
    source_command: p.sourceCommand ?? p.source_command ?? null,
    output_mode: p.outputMode ?? p.output_mode ?? null,
    separator: p.separator ?? null,
    is_internal: p.isInternal ?? p.is_internal ?? null,
    tab_separated: p.tabSeparated ?? p.tab_separated ?? null,
    multiple: p.multiple ?? null,
    min: p.min ?? null,
    max: p.max ?? null,
    step: p.step ?? null,
    group: p.group ?? null,
  };
}

function normalizeGroups(raw: unknown): ParamGroup[] | null {
  if (!Array.isArray(raw)) return null;
  return raw
    .map((entry: unknown) => {
      const group = isObject(entry) ? entry : {};
      return {
        title: typeof group.title === 'string' ? group.title.trim() : '',
        collapsed: group.collapsed === true,
      };
    })
    .filter((group) => group.title !== '');
}

export function normalizeButton(listed: { folder?: unknown; def?: unknown }): PageButton {
  const raw = isObject(listed.def) ? listed.def : {};
  const { runMode, run_mode, color, paramGroups, ...rest } = raw;
  const def: PageDef = {
    ...rest,
    id: typeof raw.id === 'string' ? raw.id : String(raw.id ?? ''),
    color_hex: String(raw.color_hex ?? color ?? DEFAULT_COLOR),
    run_mode_raw: textOrNull(runMode ?? run_mode ?? raw.run_mode_raw),
    params: Array.isArray(raw.params) ? raw.params.map(normalizeParam) : [],
    param_groups: normalizeGroups(raw.param_groups ?? paramGroups),
  };
  return { folder: typeof listed.folder === 'string' ? listed.folder : '', def };
}

function textOrNull(value: unknown): string | null {
  return value === undefined || value === null ? null : String(value);
}

/** The record shape that saving sends to the program. */
export function toSaveShape(def: JsonObject): JsonObject {
  const { color_hex, run_mode_raw, param_groups, ...shape } = def;
  shape.color = color_hex ?? def.color;
  if (typeof run_mode_raw === 'string' && run_mode_raw !== '') shape.runMode = run_mode_raw;
  if (Array.isArray(param_groups) && param_groups.length > 0) shape.param_groups = param_groups;
  return shape;
}

const BROKEN_KIND_LABELS = new Map([
  ['yaml_parse', 'YAML parse'],
  ['def_invalid', 'Invalid definition'],
  ['duplicate_id', 'Duplicate id'],
  ['unreadable', 'Unreadable'],
]);

export function brokenKindLabel(kind: unknown): string {
  const key = typeof kind === 'string' ? kind.trim().toLowerCase() : '';
  return BROKEN_KIND_LABELS.get(key) ?? 'Broken';
}

export function brokenPath(broken: BrokenBundle): string {
  const name = broken.name ?? '';
  return broken.folder ? `${broken.folder}/${name}` : name;
}

const RUN_MODE_WORDS: readonly RunModeWord[] = ['short', 'long', 'service', 'scheduled'];

export function runModeWord(def: JsonObject): RunModeWord {
  const raw = typeof def.run_mode_raw === 'string' ? def.run_mode_raw.toLowerCase() : '';
  const word = RUN_MODE_WORDS.find((candidate) => candidate === raw);
  if (word) return word;
  return def.notify_on_done === true ? 'long' : 'short';
}

export function scheduleEnabled(def: JsonObject): boolean {
  return def.schedule_enabled !== false;
}

export function buttonEnabled(def: JsonObject): boolean {
  return def.enabled !== false;
}

// ---- Time texts ----------------------------------------------------------------------------

export const MONTH_LABELS: readonly string[] =
  'Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec'.split(' ');
export const DAY_LABELS: readonly string[] = 'Sun Mon Tue Wed Thu Fri Sat'.split(' ');

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** "3/7 (Tue) 09:05" in local time. */
export function formatShortDateTime(date: Date): string {
  const day = DAY_LABELS[date.getDay()] ?? '';
  return `${date.getMonth() + 1}/${date.getDate()} (${day}) ${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/** "in <1m", "in 12m", "in 5h", "in 3d". */
export function formatRelativeIn(date: Date, now: Date): string {
  const minutes = Math.round((date.getTime() - now.getTime()) / 60_000);
  if (minutes < 1) return 'in <1m';
  if (minutes < 60) return `in ${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `in ${hours}h`;
  return `in ${Math.floor(hours / 24)}d`;
}

// ---- Cron ----------------------------------------------------------------------------------

export interface ParsedCron {
  minute: number[];
  hour: number[];
  dom: number[];
  month: number[];
  dow: number[];
  domRestricted: boolean;
  dowRestricted: boolean;
}

type NameTable = ReadonlyMap<string, number>;

// Each "|"-separated group holds the names of one value, counting up from `first`.
function nameTable(groups: string, first: number): NameTable {
  return new Map(
    groups
      .split('|')
      .flatMap((names, index) => names.split(' ').map((name) => [name, first + index])),
  );
}

const MONTH_NAMES = nameTable(
  'jan january|feb february|mar march|apr april|may|jun june|jul july|aug august|sep sept september|oct october|nov november|dec december',
  1,
);
const DAY_NAMES = nameTable(
  'sun sunday|mon monday|tue tues tuesday|wed wednesday|thu thur thurs thursday|fri friday|sat saturday',
  0,
);

export const CRON_MACROS: Readonly<Record<string, string>> = {
  yearly: '0 0 1 1 *',
  annually: '0 0 1 1 *',
  monthly: '0 0 1 * *',
  weekly: '0 0 * * 0',
  daily: '0 0 * * *',
  midnight: '0 0 * * *',
  hourly: '0 * * * *',
};

export const CRON_PRESETS: ReadonlyArray<{ label: string; cron: string }> = [
  { label: 'hourly', cron: '0 * * * *' },
  { label: 'every 30m', cron: '*/30 * * * *' },
  { label: 'daily 9am', cron: '0 9 * * *' },
  { label: 'weekdays 9am', cron: '0 9 * * 1-5' },
  { label: 'Mondays 9am', cron: '0 9 * * 1' },
  { label: 'monthly', cron: '0 0 1 * *' },
];

const DIGITS = /^[0-9]+$/;

/** A number (or, with a table, a name) within min..max; null otherwise. */
export function parseCronValue(
  text: string,
  min: number,
  max: number,
  names?: NameTable,
): number | null {
  const word = text.trim().toLowerCase();
  const named = names?.get(word);
  if (named !== undefined) return named >= min && named <= max ? named : null;
  if (!DIGITS.test(word)) return null;
  const value = Number(word);
  return value >= min && value <= max ? value : null;
}

type FieldResult = { values: number[]; restricted: boolean } | { error: string };

export function parseCronField(
  text: string,
  min: number,
  max: number,
  field: string,
  names?: NameTable,
): FieldResult {
  const whole = text.trim();
  if (whole === '') return { error: `${field}: empty field` };
  const restricted = whole !== '*' && whole !== '?';
  const values = new Set<number>();
  for (const rawItem of whole.split(',')) {
    const item = rawItem.trim();
    if (item === '') return { error: `${field}: Empty list item in “${whole}”.` };
    let base = item;
    let step = 1;
    const slash = item.indexOf('/');
    if (slash >= 0) {
      base = item.slice(0, slash).trim();
      const stepText = item.slice(slash + 1).trim();
      step = DIGITS.test(stepText) ? Number(stepText) : 0;
      if (step === 0) {
        return {
          error: `${field}: Invalid step in “${item}” — expected a positive number after “/”.`,
        };
      }
    }
    let start: number;
    let end: number;
    if (base === '*' || base === '?') {
      start = min;
      end = max;
    } else if (base.includes('-')) {
      const [first = '', last = ''] = base.split('-');
      const from = parseCronValue(first, min, max, names);
      const to = parseCronValue(last, min, max, names);
      if (from === null || to === null) {
        return { error: `${field}: Invalid range “${base}” (allowed ${min}-${max}).` };
      }
      if (from > to) {
        return {
          error: `${field}: Wrap-around range “${base}” is not supported (start must be ≤ end).`,
        };
      }
      start = from;
      end = to;
    } else {
      const value = parseCronValue(base, min, max, names);
      if (value === null)
        return { error: `${field}: Invalid value “${base}” (allowed ${min}-${max}).` };
      start = value;
      end = step > 1 ? max : value;
    }
    for (let value = start; value <= end; value += step) values.add(value);
  }
  if (values.size === 0) return { error: `${field}: Field “${whole}” matches no values.` };
  return { values: sortedDistinct(values), restricted };
}

function sortedDistinct(values: Iterable<number>): number[] {
  return [...new Set(values)].sort((a, b) => a - b);
}

const FIELDS = [
  { name: 'minute', min: 0, max: 59 },
  { name: 'hour', min: 0, max: 23 },
  { name: 'day-of-month', min: 1, max: 31 },
  { name: 'month', min: 1, max: 12, names: MONTH_NAMES },
  { name: 'day-of-week', min: 0, max: 7, names: DAY_NAMES },
] as const;

/** The parsed cron, or an error text naming the first problem. */
export function parseCron(text: string): ParsedCron | { error: string } {
  let expr = text.trim();
  if (expr === '') {
    return {
      error: 'Schedule is empty — expected 5 fields (minute hour day-of-month month day-of-week).',
    };
  }
  if (expr.startsWith('@')) {
    const name = expr.slice(1).trim().toLowerCase();
    const macro = Object.hasOwn(CRON_MACROS, name) ? CRON_MACROS[name] : undefined;
    if (macro === undefined) {
      return {
        error: `Unknown macro “@${name}”. Use @yearly, @monthly, @weekly, @daily or @hourly.`,
      };
    }
    expr = macro;
  }
  const parts = expr.split(/\s+/);
  if (parts.length !== 5) {
    return {
      error: `Expected 5 fields (minute hour day-of-month month day-of-week) but got ${parts.length}.`,
    };
  }
  const parsed: { values: number[]; restricted: boolean }[] = [];
  for (const [index, spec] of FIELDS.entries()) {
    const names = 'names' in spec ? spec.names : undefined;
    const result = parseCronField(parts[index]!, spec.min, spec.max, spec.name, names);
    if ('error' in result) return result;
    parsed.push(result);
  }
  const [minute, hour, dom, month, dow] = parsed as [
    (typeof parsed)[0],
    (typeof parsed)[0],
    (typeof parsed)[0],
    (typeof parsed)[0],
    (typeof parsed)[0],
  ];
  return {
    minute: minute.values,
    hour: hour.values,
    dom: dom.values,
    month: month.values,
    dow: sortedDistinct(dow.values.map((day) => (day === 7 ? 0 : day))),
    domRestricted: dom.restricted,
    dowRestricted: dow.restricted,
  };
}

/** "no schedule" for a blank text, the parse error, or null when the text parses. */
export function cronProblem(text: string): string | null {
  if (text.trim() === '') return 'no schedule';
  const parsed = parseCron(text);
  return 'error' in parsed ? parsed.error : null;
}

function valueListText(
  values: number[],
  labels: readonly string[] | null,
  min: number,
  max: number,
): string | null {
  const sorted = sortedDistinct(values);
  if (sorted.length === 0 || sorted.length === max - min + 1) return null;
  const label = (value: number) => (labels ? (labels[value] ?? String(value)) : String(value));
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  if (sorted.length >= 3 && last - first === sorted.length - 1) {
    return `${label(first)}–${label(last)}`;
  }
  return sorted.map(label).join('/');
}

// Month labels indexed by month number (1-12).
const MONTH_LABELS_BY_NUMBER = ['', ...MONTH_LABELS];

function daysText(cron: ParsedCron): string {
  const domList = valueListText(cron.dom, null, 1, 31);
  const domText = domList === null ? null : `${cron.dom.length > 1 ? 'Days' : 'Day'} ${domList}`;
  const dowText = valueListText(cron.dow, DAY_LABELS, 0, 6);
  if (cron.domRestricted && cron.dowRestricted) return `${domText ?? 'day'} or ${dowText ?? 'day'}`;
  if (cron.domRestricted) return domText ?? 'day';
  if (cron.dowRestricted) return dowText ?? 'day';
  return 'Every day';
}

const MAX_LISTED_TIMES = 8;

function timesText(cron: ParsedCron): string {
  const everyMinute = cron.minute.length === 60;
  const everyHour = cron.hour.length === 24;
  if (everyMinute && everyHour) return 'every minute';
  if (everyHour) return `every hour at ${cron.minute.map((m) => `:${twoDigits(m)}`).join('/')}`;
  if (everyMinute) return `every minute of hour ${cron.hour.map(twoDigits).join('/')}`;
  const times: string[] = [];
  for (const hour of cron.hour) {
    for (const minute of cron.minute) {
      if (times.length < MAX_LISTED_TIMES) times.push(`${twoDigits(hour)}:${twoDigits(minute)}`);
    }
  }
  const more = cron.hour.length * cron.minute.length > MAX_LISTED_TIMES ? ', …' : '';
  return times.join(', ') + more;
}

/** "Every month, Mon–Fri, 09:00"; "Invalid schedule: …"; the empty text for an empty one. */
export function describeSchedule(text: string): string {
  if (text.trim() === '') return '';
  const cron = parseCron(text);
  if ('error' in cron) return `Invalid schedule: ${cron.error}`;
  const months = valueListText(cron.month, MONTH_LABELS_BY_NUMBER, 1, 12) ?? 'Every month';
  return `${months}, ${daysText(cron)}, ${timesText(cron)}`;
}

const SEARCH_DAYS = 5 * 366;

function dayMatches(cron: ParsedCron, day: Date): boolean {
  const domListed = cron.dom.includes(day.getDate());
  const dowListed = cron.dow.includes(day.getDay());
  if (cron.domRestricted && cron.dowRestricted) return domListed || dowListed;
  if (cron.domRestricted) return domListed;
  return !cron.dowRestricted || dowListed;
}

/** The next local minute after `now` at which the schedule fires, or null. */
export function nextFireTime(text: string, now: Date): Date | null {
  if (text.trim() === '') return null;
  const cron = parseCron(text);
  if ('error' in cron) return null;
  for (let offset = 0; offset < SEARCH_DAYS; offset++) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset);
    if (!cron.month.includes(day.getMonth() + 1) || !dayMatches(cron, day)) continue;
    for (const hour of cron.hour) {
      for (const minute of cron.minute) {
        const later =
          offset > 0 ||
          hour > now.getHours() ||
          (hour === now.getHours() && minute > now.getMinutes());
        if (later) {
          return new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour, minute, 0, 0);
        }
      }
    }
  }
  return null;
}

// ---- Tile look -----------------------------------------------------------------------------

export type Rgb = [number, number, number];

const FALLBACK_RGB: Rgb = [59, 130, 246];

/** Reads "#rgb" or "#rrggbb" leniently: leading hex digits only, else the default blue. */
export function parseHexColor(text: unknown): Rgb {
  let hex = typeof text === 'string' ? text.trim() : '';
  if (hex.startsWith('#')) hex = hex.slice(1);
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
  const digits = /^[0-9a-fA-F]*/.exec(hex.slice(0, 6))![0];
  if (digits === '') return [...FALLBACK_RGB];
  const value = parseInt(digits, 16);
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

export function mixColor(a: Rgb, b: Rgb, weight = 0.5): Rgb {
  return [0, 1, 2].map((i) => a[i]! + (b[i]! - a[i]!) * weight) as Rgb;
}

export function toHexColor(rgb: Rgb): string {
  return '#' + rgb.map((channel) => Math.round(channel).toString(16).padStart(2, '0')).join('');
}

/**
 * Any colour text from a button file as "#rrggbb". Only this form reaches CSS, so a text such as
 * url(...) can never make the page load anything.
 */
export function cssColor(text: unknown): string {
  return toHexColor(parseHexColor(text));
}

/** The corner colours (tl, tr, br, bl) as "#rrggbb", or null when fewer than two are set. */
export function cornerColors(def: JsonObject): [string, string, string, string] | null {
  const keys = ['color_tl', 'color_tr', 'color_br', 'color_bl'] as const;
  const corners = keys.map((key) => {
    const value = def[key];
    const text = typeof value === 'string' ? value.trim() : '';
    return text === '' ? null : parseHexColor(text);
  });
  const set = corners.filter((corner): corner is Rgb => corner !== null);
  if (set.length < 2) return null;
  const [tl, tr, br, bl] = corners;
  const hex = (rgb: Rgb) => toHexColor(rgb);
  if (set.length === 2) {
    if (tl && bl) return [hex(tl), hex(tl), hex(bl), hex(bl)];
    if (tr && br) return [hex(tr), hex(tr), hex(br), hex(br)];
    if (tl && tr) return [hex(tl), hex(tr), hex(tl), hex(tr)];
    if (bl && br) return [hex(bl), hex(br), hex(bl), hex(br)];
  }
  const middle = set.reduce(
    (mixed, corner) => mixColor(mixed, corner),
    parseHexColor(def.color_hex),
  );
  const [ctl, ctr, cbr, cbl] = corners.map((corner) => hex(corner ?? middle));
  return [ctl!, ctr!, cbr!, cbl!];
}

export function tileBackground(def: JsonObject): string {
  const corners = cornerColors(def);
  if (!corners) return cssColor(def.color_hex);
  const [tl, tr, br, bl] = corners;
  return `linear-gradient(135deg, ${tl} 0%, ${tr} 28%, ${bl} 72%, ${br} 100%)`;
}

export function tileTextColor(color: unknown): string {
  const [red, green, blue] = parseHexColor(color);
  const luminance = (0.299 * red + 0.587 * green + 0.114 * blue) / 255;
  return luminance > 0.62 ? '#111827' : '#ffffff';
}

export function tileRadius(shape: unknown): number {
  if (shape === 'circle') return 999;
  if (shape === 'square') return 4;
  return 14;
}

export function tileStyle(def: JsonObject): CSSProperties {
  const style: CSSProperties = {
    background: tileBackground(def),
    borderRadius: tileRadius(def.shape),
    color: tileTextColor(def.color_hex),
    border: 'none',
    cursor: 'pointer',
    minHeight: 110,
    padding: 12,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 6,
    fontSize: 13,
    fontWeight: 600,
  };
  const size = def.size;
  if (typeof size === 'number' && Number.isFinite(size) && size !== 1) {
    style.transform = `scale(${Math.min(1, Math.max(0.5, size))})`;
  }
  return style;
}

// ---- Notifications -------------------------------------------------------------------------

export function notificationMatches(notification: DesktopNotification, key: string): boolean {
  return notification.button_id === key || notification.category_id === key;
}

/** The notifications of one button or category, newest first. */
export function notificationsFor(
  list: readonly DesktopNotification[],
  key: string,
): DesktopNotification[] {
  return list
    .filter((notification) => notificationMatches(notification, key))
    .sort((a, b) => {
      const at = Date.parse(a.created_at ?? '');
      const bt = Date.parse(b.created_at ?? '');
      return Number.isNaN(at) || Number.isNaN(bt) ? 0 : bt - at;
    });
}

function isUnread(notification: DesktopNotification): boolean {
  return notification.read === false || notification.read === undefined;
}

export function unreadIds(list: readonly DesktopNotification[]): string[] {
  return list.filter(isUnread).map((notification) => notification.id);
}

export function unreadCountsByKey(list: readonly DesktopNotification[]): Record<string, number> {
  // No prototype: a button may be called "__proto__" or "constructor".
  const counts: Record<string, number> = Object.create(null);
  for (const notification of list.filter(isUnread)) {
    const keys = new Set([notification.button_id, notification.category_id]);
    for (const key of keys) {
      if (key) counts[key] = (counts[key] ?? 0) + 1;
    }
  }
  return counts;
}

// ---- Artifacts -----------------------------------------------------------------------------

const OPENABLE_EXTENSIONS = new Set(
  'png jpg jpeg gif webp heic pdf txt md log csv json yaml yml xml mp4 mov mp3 m4a'.split(' '),
);

export function isOpenableArtifact(name: string): boolean {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return false;
  return OPENABLE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}
