// The Settings view: the running version, this desktop's name in run history, the theme, how
// far the REST API can be reached, the API base and token with the API document, the main
// endpoints and the diagnostics.
import { useEffect, useState } from 'react';
import {
  apiBase,
  apiToken,
  deviceInfo,
  errorText,
  isDesktop,
  openUrl,
  refreshToken,
  setDeviceName,
  shellAppVersion,
  type DeviceInfo,
} from '../../api';
import type { ThemeMode } from '../../app/useTheme';
import { AccessRangePicker } from './AccessRangePicker';
import {
  FALLBACK_VERSION,
  docsAddress,
  endpointLines,
  runExample,
  versionLabel,
} from './settingsRules';
import './SettingsView.css';

export interface SettingsViewProps {
  onDiagnose(): void;
  themeMode: ThemeMode;
  onThemeMode(mode: ThemeMode): void;
}

const THEMES: readonly { mode: ThemeMode; label: string }[] = [
  { mode: 'light', label: '☀️ Light' },
  { mode: 'dark', label: '🌙 Dark' },
  { mode: 'system', label: '🖥 System' },
];

/** The desktop application's version inside the window, else the fallback. */
async function appVersion(): Promise<string> {
  if (isDesktop()) {
    try {
      const version = (await shellAppVersion()).trim();
      if (version !== '') return version;
    } catch {
      // The fallback below.
    }
  }
  return FALLBACK_VERSION;
}

export function SettingsView({ onDiagnose, themeMode, onThemeMode }: SettingsViewProps) {
  const [info, setInfo] = useState<DeviceInfo | null>(null);
  const [version, setVersion] = useState('');
  const [name, setName] = useState('');
  const [deviceMessage, setDeviceMessage] = useState<string | null>(null);

  useEffect(() => {
    let shown = true;
    const load = async () => {
      try {
        const loaded = await deviceInfo();
        const label =
          versionLabel(loaded.app_version, loaded.platform) ||
          versionLabel(await appVersion(), loaded.platform);
        if (!shown) return;
        setInfo(loaded);
        setName(loaded.custom ? loaded.label : '');
        setVersion(label);
      } catch {
        const label = versionLabel(await appVersion());
        if (shown) setVersion(label);
      }
    };
    void load();
    return () => {
      shown = false;
    };
  }, []);

  // Sets the name (the empty text clears it), reads the device again, then says what it did.
  const changeName = async (text: string, done: (label: string) => string) => {
    setDeviceMessage(null);
    try {
      const label = await setDeviceName(text);
      setInfo(await deviceInfo());
      setDeviceMessage(done(label));
    } catch (error) {
      setDeviceMessage(errorText(error));
    }
  };

  return (
    <div className="knb-settings">
      <h1 className="knb-settings-title">
        Settings
        {version !== '' && (
          <span
            className="knb-settings-version"
            title="Running app version — from the desktop backend (GET /api/device)"
          >
            {version}
          </span>
        )}
      </h1>
      <p>
        The desktop app runs buttons on <strong>this machine</strong> from{' '}
        <code>~/.knobulate/buttons/</code> — the same layout as the mobile app's synced hosts. No
        SSH, no sync: the local folder is the source of truth.
      </p>

      <h2>Device name</h2>
      <p className="knb-settings-note">
        Shown in run history as who triggered it (e.g. “desktop my-mac”, “web my-mac”). Default is
        the hostname; override it here.
      </p>
      <div className="knb-settings-row">
        <input
          type="text"
          maxLength={64}
          placeholder={info?.hostname ?? 'hostname'}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <button
          type="button"
          className="knb-button"
          onClick={() => void changeName(name, (label) => `Saved — runs now show “${label}”.`)}
        >
          Save
        </button>
        {info?.custom && (
          <button
            type="button"
            className="knb-button"
            onClick={() => {
              setName('');
              void changeName('', (label) => `Cleared — back to hostname (“${label}”).`);
            }}
          >
            Reset
          </button>
        )}
      </div>
      {info && (
        <div className="knb-settings-note">
          Current: <code>{info.label}</code> {info.custom ? '(custom)' : '(hostname default)'}
        </div>
      )}
      {deviceMessage !== null && <div className="knb-settings-message">{deviceMessage}</div>}

      <h2>Appearance</h2>
      <p className="knb-settings-note">
        Theme for this window. “System” follows the OS dark-mode setting.
      </p>
      <div className="knb-settings-choices" role="radiogroup" aria-label="Theme">
        {THEMES.map((theme) => (
          <button
            key={theme.mode}
            type="button"
            role="radio"
            aria-checked={themeMode === theme.mode}
            className="knb-settings-choice"
            onClick={() => onThemeMode(theme.mode)}
          >
            {theme.label}
          </button>
        ))}
      </div>

      <h2>Local REST API + web UI</h2>
      <h3>Access range</h3>
      <p className="knb-settings-note">
        Who can reach this machine's API + web UI. Bearer token is always required.
      </p>
      <AccessRangePicker />
      <h3>Token + docs</h3>
      <TokenSection />

      <h2>REST endpoints</h2>
      <pre className="knb-settings-endpoints">{endpointLines()}</pre>

      <h2>Diagnostics</h2>
      <button type="button" className="knb-button" onClick={onDiagnose}>
        Run diagnostics
      </button>
    </div>
  );
}

function TokenSection() {
  const [api, setApi] = useState<{ base: string; token: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [refreshing, setRefreshing] = useState(false);

  const baseAndToken = async () => {
    const [base, token] = await Promise.all([apiBase(), apiToken()]);
    return { base, token };
  };

  const show = async () => {
    setError(null);
    try {
      setApi(await baseAndToken());
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const openDocs = async () => {
    setError(null);
    try {
      const { base, token } = await baseAndToken();
      const address = docsAddress(base, token);
      if (isDesktop()) await openUrl(address);
      else window.open(address, '_blank', 'noopener,noreferrer');
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const refresh = async () => {
    if (!confirming) {
      setConfirming(true);
      setMessage('Other clients will be locked out. Click again to confirm.');
      return;
    }
    setRefreshing(true);
    setError(null);
    setMessage(null);
    try {
      const token = await refreshToken();
      setConfirming(false);
      setApi((old) => old && { ...old, token });
      setMessage('Token refreshed — this session continues on the new token.');
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <>
      <p className="knb-settings-note">
        Every request needs <code>Authorization: Bearer &lt;token&gt;</code>.
      </p>
      <div className="knb-settings-row">
        <button type="button" className="knb-button" onClick={() => void show()}>
          Show API base + token
        </button>
        <button type="button" className="knb-button" onClick={() => void openDocs()}>
          Open API docs (/docs)
        </button>
        <button
          type="button"
          className={'knb-button' + (confirming ? ' knb-settings-confirm' : '')}
          title="Rotate the Bearer token (old token dies immediately)"
          disabled={refreshing}
          onClick={() => void refresh()}
        >
          {refreshing ? 'Refreshing…' : confirming ? 'Confirm refresh' : 'Refresh Token'}
        </button>
        {confirming && !refreshing && (
          <button
            type="button"
            className="knb-button"
            onClick={() => {
              setConfirming(false);
              setMessage(null);
            }}
          >
            Cancel
          </button>
        )}
      </div>
      {message !== null && <div className="knb-settings-message">{message}</div>}
      {error !== null && <div className="knb-error-text">Error: {error}</div>}
      {api && (
        <div className="knb-settings-api">
          <div>
            Base: <code>{api.base}</code> (web UI at the same URL)
          </div>
          <div>
            Token: <code className="knb-settings-token">{api.token}</code>
          </div>
          <div>
            Run example: <code>{runExample(api.base, api.token)}</code>
          </div>
          <div>
            Token file: <code>~/.knobulate/desktop_token</code> — refreshed in place by the button
            above (old token dies at swap; this session continues).
          </div>
        </div>
      )}
    </>
  );
}
