// What pressing a button does: toggle a service, open the run sheet, or run at once; the run
// call and its result; starting and stopping services; pausing and resuming schedules. The view
// that hosts the tiles hands over its state through a `RunHost`.
import {
  errorText,
  isDesktop,
  runButton,
  saveButtonDef,
  serviceStart,
  serviceStop,
  type Params,
  type RunResult,
} from '../../api';
import { buttonEnabled, runModeWord, scheduleEnabled, type PageButton } from '../../model';
import { fieldText } from './paramRules';

/** The last run's outcome as the result panel shows it. */
export interface RunPanel {
  title: string;
  result: RunResult;
}

/** The state of the view that hosts tiles, as the run actions read and change it. */
export interface RunHost {
  /** Ids of the buttons whose service runs. */
  runningIds: ReadonlySet<string>;
  /** Marks the button whose run, start or stop is under way; null clears the mark. */
  setBusy(id: string | null): void;
  /** The view's error line; null clears it. */
  setError(message: string | null): void;
  /** The result panel; null clears it. */
  showResult(panel: RunPanel | null): void;
  openRunSheet(button: PageButton): void;
  closeRunSheet(): void;
  /** Opens the button's history with its newest run expanded. */
  openHistory(button: PageButton): void;
  /** Reloads the library. */
  onChanged(): void;
  /** Corrects the running set at once after a start or stop. */
  onServiceState(id: string, running: boolean): void;
}

export const DESKTOP_APP_ONLY = 'desktop app only';

/** Whether pressing the button opens the run sheet: some parameter is not internal. */
export function needsRunSheet(button: PageButton): boolean {
  return button.def.params.some((param) => param.is_internal !== true);
}

export async function pressButton(host: RunHost, button: PageButton): Promise<void> {
  if (!buttonEnabled(button.def)) return;
  // What an earlier press or operation left on the error line belongs to it, not to this press.
  host.setError(null);
  if (runModeWord(button.def) === 'service') return toggleService(host, button);
  if (needsRunSheet(button)) return host.openRunSheet(button);
  return runWithValues(host, button, {});
}

export async function runWithValues(
  host: RunHost,
  button: PageButton,
  values: Params,
): Promise<void> {
  const { def } = button;
  if (!buttonEnabled(def)) return;
  host.closeRunSheet();
  host.setBusy(def.id);
  host.setError(null);
  try {
    const result = await runButton(def.id, values);
    if (def.show_log === true) {
      host.showResult(null);
      host.openHistory(button);
    } else {
      host.showResult({ title: fieldText(def.title), result });
    }
    if (runModeWord(def) === 'service') host.onChanged();
  } catch (error) {
    host.setError(errorText(error));
  } finally {
    host.setBusy(null);
  }
}

export async function toggleService(host: RunHost, button: PageButton): Promise<void> {
  const { id } = button.def;
  if (!buttonEnabled(button.def)) return;
  host.setError(null);
  host.setBusy(id);
  try {
    if (host.runningIds.has(id)) {
      await serviceStop(id);
      host.onServiceState(id, false);
    } else {
      await serviceStart(id);
      host.onServiceState(id, true);
    }
    host.onChanged();
  } catch (error) {
    host.setError(errorText(error));
  } finally {
    host.setBusy(null);
  }
}

export async function toggleSchedule(host: RunHost, button: PageButton): Promise<void> {
  const { folder, def } = button;
  if (!buttonEnabled(def)) return;
  host.setError(null);
  try {
    if (!isDesktop()) throw new Error(DESKTOP_APP_ONLY);
    await saveButtonDef(folder, { ...def, schedule_enabled: !scheduleEnabled(def) });
    host.onChanged();
  } catch (error) {
    host.setError(errorText(error));
  }
}
