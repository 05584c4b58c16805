// Texts of the history dialog: times, sizes and what one run record says about its run.
import type { JsonObject } from '../../model';

/** "—" for no time, the text itself when it is not a time, else the local date and time. */
export function formatWhen(time: unknown): string {
  if (typeof time !== 'string' || time === '') return '—';
  const at = Date.parse(time);
  return Number.isNaN(at) ? time : new Date(at).toLocaleString();
}

const UNITS = ['KB', 'MB', 'GB', 'TB'];

/** "512 B", "1.5 KB", "12 MB"; "—" for what is not a size. */
export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '—';
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${UNITS[unit]}`;
}

export interface RunArtifact {
  file: string;
  size: unknown;
  mtime: unknown;
  orig: string;
}

/** One run as the dialog reads it from a history record. */
export interface RunSummary {
  ok: boolean;
  word: 'Success' | 'Timed out' | 'Failed';
  /** " · <invoked by> · exit <code> · <time>" */
  details: string;
  duration: string | null;
  command: string;
  output: string;
  artifact: RunArtifact | null;
}

const OUTPUT_SHOWN = 4_000;

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function summarizeRun(run: JsonObject): RunSummary {
  const timedOut = run.timed_out === true;
  const exit = typeof run.exit_code === 'number' ? run.exit_code : null;
  const ok = exit === 0 && !timedOut;
  const artifact = run.artifact;
  return {
    ok,
    word: ok ? 'Success' : timedOut ? 'Timed out' : 'Failed',
    details: ` · ${text(run.invoked_by) || '—'} · exit ${exit ?? '?'} · ${formatWhen(run.at)}`,
    duration: typeof run.duration_ms === 'number' ? `${run.duration_ms}ms` : null,
    command: text(run.command),
    output: text(run.output).slice(0, OUTPUT_SHOWN),
    artifact:
      typeof artifact === 'object' && artifact !== null && !Array.isArray(artifact)
        ? {
            file: text((artifact as JsonObject).file),
            size: (artifact as JsonObject).size,
            mtime: (artifact as JsonObject).mtime,
            orig: text((artifact as JsonObject).orig),
          }
        : null,
  };
}

export function runsCountText(count: number): string {
  return `${count} run${count === 1 ? '' : 's'} — newest first`;
}

/** The run in progress as /api/status tells it; idle when there is none. */
export interface LiveStatus {
  state: string;
  mode?: string;
  pid?: number;
  started_at?: string;
  tail?: string;
}

export function liveStatus(reply: JsonObject): LiveStatus {
  const status = reply.status;
  if (typeof status !== 'object' || status === null) return { state: 'idle' };
  const s = status as JsonObject;
  return {
    state: text(s.state) || 'idle',
    mode: text(s.mode) || undefined,
    pid: typeof s.pid === 'number' ? s.pid : undefined,
    started_at: text(s.started_at) || undefined,
    tail: text(reply.tail),
  };
}

/** " (<mode>) · pid <pid> · started <time>" after "● Running". */
export function runningDetails(status: LiveStatus): string {
  const mode = status.mode ? ` (${status.mode})` : '';
  const pid = status.pid !== undefined ? ` · pid ${status.pid}` : '';
  return `${mode}${pid} · started ${formatWhen(status.started_at)}`;
}

/** The reveal button names the file manager of the desktop the window runs on. */
export function revealLabel(userAgent: string): string {
  return /Macintosh|Mac OS X/.test(userAgent) ? 'Finder에서 보기' : '파일 관리자에서 보기';
}
