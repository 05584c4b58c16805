// One button's recent runs, newest first, with its run in progress: who started each run, how it
// ended, its output and the file it left in the button's history, which the desktop window can
// open or show in the file manager.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  errorText,
  isDesktop,
  openArtifact,
  restHistory,
  restStatus,
  revealArtifact,
} from '../../api';
import { CloseFooter, Modal } from '../../app/Modal';
import { isOpenableArtifact, type JsonObject, type PageButton } from '../../model';
import { buttonTitle } from '../library/buttonFacts';
import {
  formatSize,
  formatWhen,
  liveStatus,
  revealLabel,
  runningDetails,
  runsCountText,
  summarizeRun,
  type LiveStatus,
  type RunArtifact,
} from './historyFormat';
import './HistoryDialog.css';

const HISTORY_LIMIT = 100;

export interface HistoryDialogProps {
  button: PageButton;
  /** Opens with the newest run expanded (after a run of a button that shows its log). */
  autoExpand: boolean;
  onClose: () => void;
}

function failureText(error: unknown, withStack: boolean): string {
  const name = error instanceof Error ? error.name : 'Error';
  const text = `${name}: ${errorText(error)}`;
  return withStack && error instanceof Error && error.stack ? `${text}\n${error.stack}` : text;
}

export function HistoryDialog({ button, autoExpand, onClose }: HistoryDialogProps) {
  const { folder, def } = button;
  const [runs, setRuns] = useState<JsonObject[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<number | null>(autoExpand ? 0 : null);
  const [status, setStatus] = useState<LiveStatus>({ state: 'idle' });
  // Answers belong to the newest load of a dialog still open; older ones are dropped.
  const generation = useRef(0);
  useEffect(
    () => () => {
      generation.current++;
    },
    [],
  );

  const loadHistory = useCallback(
    async (retry: boolean) => {
      const mine = ++generation.current;
      try {
        const loaded = await restHistory(def.id, HISTORY_LIMIT, 0);
        if (generation.current === mine) setRuns(loaded);
      } catch (failure) {
        if (generation.current === mine) setError(failureText(failure, retry));
      }
    },
    [def.id],
  );

  useEffect(() => {
    let current = true;
    setRuns(null);
    setError(null);
    void loadHistory(false);
    restStatus(def.id).then(
      (reply) => current && setStatus(liveStatus(reply)),
      () => current && setStatus({ state: 'idle' }),
    );
    return () => {
      current = false;
    };
  }, [def.id, loadHistory]);

  const retry = () => {
    setError(null);
    setRuns(null);
    void loadHistory(true);
  };

  const count = runs?.length ?? 0;
  return (
    <Modal label={`${buttonTitle(def)} · History`} onClose={onClose} width={560}>
      <h3 className="knb-history-title">{buttonTitle(def)} · History</h3>
      <div className="knb-muted knb-history-count">{runsCountText(count)}</div>
      {status.state === 'running' && (
        <div className="knb-history-running">
          <div>
            <strong>● Running</strong>
            {runningDetails(status)}
          </div>
          {status.tail ? (
            <pre className="knb-history-tail">{status.tail}</pre>
          ) : (
            <div className="knb-muted">(no output yet)</div>
          )}
        </div>
      )}
      {error !== null && (
        <div className="knb-history-error">
          <span className="knb-error-text">{error}</span>
          <button type="button" className="knb-button" onClick={retry}>
            Retry
          </button>
        </div>
      )}
      {runs === null && error === null && <div className="knb-muted">Loading…</div>}
      {runs !== null && runs.length === 0 && (
        <div className="knb-muted">No runs yet. Press the button to execute it.</div>
      )}
      {runs?.map((run, index) => (
        <RunCard
          key={typeof run.run_id === 'string' ? run.run_id : index}
          run={run}
          expanded={expanded === index}
          onToggle={() => setExpanded((current) => (current === index ? null : index))}
          onArtifact={(action, file) => {
            const act = action === 'open' ? openArtifact : revealArtifact;
            act(folder, def.id, file).catch((failure: unknown) => setError(errorText(failure)));
          }}
        />
      ))}
      <CloseFooter onClose={onClose} />
    </Modal>
  );
}

interface RunCardProps {
  run: JsonObject;
  expanded: boolean;
  onToggle: () => void;
  onArtifact: (action: 'open' | 'reveal', file: string) => void;
}

function RunCard({ run, expanded, onToggle, onArtifact }: RunCardProps) {
  const summary = summarizeRun(run);
  return (
    <div className="knb-history-run" data-run-ok={summary.ok}>
      <button
        type="button"
        className="knb-history-run-head"
        aria-expanded={expanded}
        onClick={onToggle}
      >
        <span className={summary.ok ? 'knb-history-ok' : 'knb-error-text'}>
          {summary.ok ? '✅' : '❌'}
        </span>
        <span className="knb-history-run-text">
          <strong>{summary.word}</strong>
          {summary.details}
        </span>
        {summary.duration !== null && <code className="knb-history-ms">{summary.duration}</code>}
        <span aria-hidden="true">{expanded ? '▾' : '▸'}</span>
      </button>
      {expanded && (
        <div className="knb-history-run-body">
          {summary.command !== '' && <code className="knb-history-command">{summary.command}</code>}
          {summary.artifact && <ArtifactBox artifact={summary.artifact} onArtifact={onArtifact} />}
          {summary.output !== '' ? (
            <pre className="knb-history-output">{summary.output}</pre>
          ) : (
            <div className="knb-muted">(no output)</div>
          )}
        </div>
      )}
    </div>
  );
}

function ArtifactBox({
  artifact,
  onArtifact,
}: {
  artifact: RunArtifact;
  onArtifact: RunCardProps['onArtifact'];
}) {
  const openable = isOpenableArtifact(artifact.file);
  return (
    <div className="knb-history-artifact">
      <div>
        📎 Output artifact <code>{artifact.file}</code>
      </div>
      <div className="knb-muted">
        {formatSize(artifact.size)} · {formatWhen(artifact.mtime)}
        <br />
        orig: <code>{artifact.orig}</code>
      </div>
      {!openable ? (
        <div className="knb-muted">
          This file has no openable extension — it is kept in history but cannot be opened.
        </div>
      ) : isDesktop() ? (
        <div className="knb-history-artifact-actions">
          <button
            type="button"
            className="knb-button"
            onClick={() => onArtifact('open', artifact.file)}
          >
            열기
          </button>
          <button
            type="button"
            className="knb-button"
            onClick={() => onArtifact('reveal', artifact.file)}
          >
            {revealLabel(navigator.userAgent)}
          </button>
        </div>
      ) : (
        <div className="knb-muted">Open this file from the desktop app window.</div>
      )}
    </div>
  );
}
