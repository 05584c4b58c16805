// Phone pairing: a pairing key to type into the phone app or to scan, the paired phones
// (reloaded every few seconds while shown) and unpairing. Talks only to the channel's control
// routes next to the API this page uses.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../api';
import {
  formatPairedAt,
  loadPairedPhones,
  newPairingKey,
  parsePhoneLabel,
  unpairPhone,
  type PairedPhone,
} from './pairing';
import './PairingSection.css';

const PHONES_POLL_MS = 5_000;

export function PairingSection() {
  const [key, setKey] = useState<string | null>(null);
  const [qrAddress, setQrAddress] = useState<string | null>(null);
  const [phones, setPhones] = useState<PairedPhone[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Loads that end after the section is gone are dropped.
  const shown = useRef(true);

  const loadPhones = useCallback(async () => {
    const listed = await loadPairedPhones();
    if (shown.current) setPhones(listed);
  }, []);

  useEffect(() => {
    shown.current = true;
    void loadPhones();
    const timer = setInterval(() => void loadPhones(), PHONES_POLL_MS);
    return () => {
      shown.current = false;
      clearInterval(timer);
    };
  }, [loadPhones]);

  // Runs one user action with the buttons disabled; its failure becomes the error line.
  const act = async (action: () => Promise<void>) => {
    setBusy(true);
    setNotice(null);
    setError(null);
    try {
      await action();
    } catch (failure) {
      if (shown.current) setError(errorText(failure));
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const generate = () =>
    act(async () => {
      const made = await newPairingKey();
      if (!shown.current) return;
      setKey(made.key);
      setQrAddress(made.qrAddress);
    });

  const unpair = (devId: string) =>
    act(async () => {
      const done = await unpairPhone(devId);
      if (!shown.current) return;
      setNotice(done);
      await loadPhones();
    });

  return (
    <section className="knb-pairing">
      <h3>Phone pairing (desktop channel)</h3>
      <p className="knb-pairing-intro">
        This desktop hosts the WebRTC channel. In the phone app, enter the key below (or scan the
        QR) to add this computer. Pairing is persistent, and you can pair several phones at once.
      </p>
      <div className="knb-pairing-key-row">
        <button
          type="button"
          className="knb-button knb-pairing-generate"
          disabled={busy}
          onClick={() => void generate()}
        >
          {key === null ? 'Generate pairing key' : 'New pairing key'}
        </button>
        {key !== null && key !== '' && <code className="knb-pairing-key">{key}</code>}
      </div>
      {qrAddress !== null && (
        <div className="knb-pairing-qr">
          <img src={qrAddress} alt="pairing QR" width={240} height={240} />
          <div className="knb-pairing-hint">
            The key rotates automatically — regenerate it if this screen has been open a while.
          </div>
        </div>
      )}
      <h4 className="knb-pairing-subheading">Paired phones</h4>
      {phones.length === 0 ? (
        <div className="knb-pairing-empty">No paired phones.</div>
      ) : (
        <ul className="knb-pairing-phones">
          {phones.map((phone) => (
            <PhoneItem
              key={phone.dev_id}
              phone={phone}
              busy={busy}
              onUnpair={() => void unpair(phone.dev_id)}
            />
          ))}
        </ul>
      )}
      {notice !== null && <div className="knb-pairing-notice">{notice}</div>}
      {error !== null && <div className="knb-pairing-error">channel error: {error}</div>}
    </section>
  );
}

function PhoneItem(props: { phone: PairedPhone; busy: boolean; onUnpair(): void }) {
  const { phone, busy, onUnpair } = props;
  const label = parsePhoneLabel(phone.name);
  const pairedAt = formatPairedAt(phone.paired_at);
  return (
    <li className="knb-pairing-phone">
      <strong>{label.base}</strong>
      {label.platform !== null && (
        <span className="knb-pairing-platform"> ({label.platform})</span>
      )}{' '}
      <button
        type="button"
        className="knb-button knb-pairing-unpair"
        disabled={busy}
        onClick={onUnpair}
      >
        Unpair
      </button>
      <div className="knb-pairing-meta">
        {pairedAt === null ? 'paired time unknown' : `paired ${pairedAt}`} ·{' '}
        <code>{phone.dev_id}</code>
      </div>
    </li>
  );
}
