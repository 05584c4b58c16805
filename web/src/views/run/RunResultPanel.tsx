// The outcome of the last run, below the library grid: exit code, duration and both outputs,
// shown as text.
import type { Ref } from 'react';
import type { RunResult } from '../../api';
import './RunResultPanel.css';

export interface RunResultPanelProps {
  title: string;
  result: RunResult;
  onClose(): void;
  ref?: Ref<HTMLElement>;
}

/** "<title> — exit <code> in <ms>ms", with "?" for a missing code and the time-out noted. */
export function runResultHeading(title: string, result: RunResult): string {
  const exit = result.exit_code ?? '?';
  const timedOut = result.timed_out === true ? ' (timed out, killed)' : '';
  return `${title} — exit ${exit} in ${result.duration_ms}ms${timedOut}`;
}

export function RunResultPanel({ title, result, onClose, ref }: RunResultPanelProps) {
  return (
    <section ref={ref} className="knb-run-result" aria-label="Run result">
      <div className="knb-run-result-head">
        <h3>{runResultHeading(title, result)}</h3>
        <button type="button" className="knb-button" onClick={onClose}>
          Close
        </button>
      </div>
      {result.stdout && <pre className="knb-run-result-out">{result.stdout}</pre>}
      {result.stderr && <pre className="knb-run-result-err">{result.stderr}</pre>}
    </section>
  );
}
