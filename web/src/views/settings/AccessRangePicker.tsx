// Chooses how far the local REST API and web UI can be reached. Widening asks for a second
// click before anything is sent; narrowing applies at once.
import { useEffect, useState } from 'react';
import { apiBase, errorText } from '../../api';
import { applyBindScope, readBindScope } from './bindScope';
import { PairingSection } from './PairingSection';
import {
  ACCESS_RANGES,
  appliedMessage,
  confirmWideningMessage,
  isWidening,
  listeningPort,
  reachUrls,
} from './settingsRules';
import './AccessRangePicker.css';

interface Loaded {
  scope: string;
  reachable: string[];
  override: string | null;
  /** The port the API listens on, as the program reports it. */
  port: string | null;
  error: string | null;
}

export function AccessRangePicker() {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [retries, setRetries] = useState(0);
  const [pending, setPending] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    let shown = true;
    setLoaded(null);
    const load = async (): Promise<Loaded> => {
      const base = await apiBase().catch(() => null);
      try {
        const reply = await readBindScope();
        return {
          scope: reply.scope ?? 'loopback',
          reachable: reply.reachable ?? [],
          override: reply.env_override ?? null,
          port: listeningPort(reply.listen, base),
          error: null,
        };
      } catch (error) {
        return {
          scope: 'loopback',
          reachable: [],
          override: null,
          port: null,
          error: errorText(error),
        };
      }
    };
    void load().then((result) => {
      if (shown) setLoaded(result);
    });
    return () => {
      shown = false;
    };
  }, [retries]);

  if (loaded === null) return <div className="knb-muted">Loading access range…</div>;
  if (loaded.error !== null) {
    return (
      <div className="knb-range-box knb-range-failed">
        <div>Couldn't read the current access range: {loaded.error}</div>
        <div className="knb-range-note">
          (The picker stays disabled until the desktop API is reachable — e.g. after a rebind,
          reload this page at the address the server now listens on.)
        </div>
        <button type="button" className="knb-button" onClick={() => setRetries((n) => n + 1)}>
          Retry
        </button>
      </div>
    );
  }
  if (loaded.override !== null) {
    return (
      <div className="knb-range-box">
        Controlled by launch override <code>{loaded.override}</code> — remove the flag/env and
        restart to let Settings manage the range.
      </div>
    );
  }

  const choose = async (scope: string) => {
    if (scope === loaded.scope || busy) return;
    if (isWidening(loaded.scope, scope) && pending !== scope) {
      setPending(scope);
      setMessage(confirmWideningMessage(scope));
      return;
    }
    setPending(null);
    setBusy(true);
    setMessage(null);
    try {
      const reply = await applyBindScope(scope);
      const applied = reply.scope ?? scope;
      const reachable = reply.reachable ?? [];
      setLoaded(
        (old) =>
          old && {
            ...old,
            scope: applied,
            reachable,
            port: listeningPort(reply.listen, null) ?? old.port,
          },
      );
      setMessage(appliedMessage(applied, reachable));
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const { scope, reachable, port } = loaded;
  let status;
  if (scope !== 'loopback' && reachable.length > 0) {
    status = (
      <>
        Reach at{' '}
        {reachUrls(reachable).map((url, index) => (
          <span key={url}>
            {index > 0 && ', '}
            <code>{url}</code>
          </span>
        ))}
      </>
    );
  } else if (scope === 'loopback') {
    status = (
      <>
        Listening on <code>127.0.0.1:{port}</code>
      </>
    );
  } else {
    status = (
      <>
        Listening on all interfaces <code>:{port}</code> (no LAN address detected)
      </>
    );
  }

  return (
    <div className="knb-range">
      <div className="knb-range-options" role="radiogroup" aria-label="Access range">
        {ACCESS_RANGES.map((range) => {
          const waiting = pending === range.scope;
          const current = scope === range.scope;
          return (
            <button
              key={range.scope}
              type="button"
              role="radio"
              aria-checked={current}
              className={
                'knb-range-option' +
                (current ? ' knb-range-current' : '') +
                (waiting ? ' knb-range-waiting' : '')
              }
              disabled={busy}
              title={waiting ? 'Click again to confirm this widening' : range.description}
              onClick={() => void choose(range.scope)}
            >
              <strong>
                {waiting ? '⚠ Confirm — ' : `${range.icon} `}
                {range.label}
              </strong>
              <span className="knb-range-note">
                {waiting ? 'Second click applies this widening' : range.description}
              </span>
            </button>
          );
        })}
      </div>
      <div className="knb-range-status">
        {status}
        {message !== null && ` — ${message}`}
      </div>
      <PairingSection />
    </div>
  );
}
