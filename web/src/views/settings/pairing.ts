// Pairing phones with this desktop through the channel's control routes: the paired phones, a
// new pairing key with its QR image, unpairing, and how a phone's label and pairing time read.
import { channelBase, channelRequest } from '../../api';

/** A paired phone as the channel lists it. */
export interface PairedPhone {
  dev_id: string;
  name?: string | null;
  paired_at?: string | null;
}

export interface PhoneLabel {
  base: string;
  platform: 'ios' | 'android' | null;
}

export const UNNAMED_PHONE = '(unnamed phone)';

// "Anna's phone (iOS)", "Pixel(android)": the shortest name before a trailing platform word.
const PLATFORM_SUFFIX = /^([\s\S]*?)\s*\((ios|android)\)$/i;
// The names the phone apps give themselves before the user names them.
const APP_NAME = /^(ios|android)-app$/i;

/** Splits a phone's name into what to show in bold and the platform it names, if any. */
export function parsePhoneLabel(name: string | null | undefined): PhoneLabel {
  const text = (name ?? '').trim();
  const suffixed = PLATFORM_SUFFIX.exec(text);
  if (suffixed) {
    const base = suffixed[1]!.trim();
    return { base: base === '' ? text : base, platform: platformOf(suffixed[2]!) };
  }
  const app = APP_NAME.exec(text);
  if (app) return { base: text, platform: platformOf(app[1]!) };
  return { base: text === '' ? UNNAMED_PHONE : text, platform: null };
}

function platformOf(word: string): PhoneLabel['platform'] {
  return word.toLowerCase() === 'ios' ? 'ios' : 'android';
}

/** The pairing time in the browser's local form; a text that is no time is shown as sent. */
export function formatPairedAt(text: string | null | undefined): string | null {
  if (!text) return null;
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? text : time.toLocaleString();
}

/** The paired phones; an unreachable channel lists none. */
export async function loadPairedPhones(): Promise<PairedPhone[]> {
  try {
    const phones = await channelRequest<PairedPhone[] | null>('/devices');
    return Array.isArray(phones) ? phones : [];
  } catch {
    return [];
  }
}

export interface PairingKey {
  key: string;
  /** The key's QR image; the time stamp makes every new key load a fresh one. */
  qrAddress: string;
}

/** Asks the channel for a new pairing key. */
export async function newPairingKey(now = Date.now()): Promise<PairingKey> {
  const reply = await channelRequest<{ key?: unknown } | null>('/pairing-key', {
    method: 'POST',
  });
  const key = typeof reply?.key === 'string' ? reply.key : '';
  // The image names its key, so it loads without the bearer header an image cannot send.
  const qrAddress = `${await channelBase()}/qr.svg?key=${encodeURIComponent(key)}&t=${now}`;
  return { key, qrAddress };
}

/** Unpairs one phone; the notice to show once it is done. */
export async function unpairPhone(devId: string): Promise<string> {
  await channelRequest('/unpair', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ dev_id: devId }),
  });
  return `Unpaired ${devId}`;
}
