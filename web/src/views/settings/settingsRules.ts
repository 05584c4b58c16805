// The settings view's texts and rules: the version label, the access ranges with their widening
// rule and messages, the listening port, the token's run example and the endpoint list.

/** "Version 1.2 (linux)", "Version 1.2", or the empty text without a version. */
export function versionLabel(version: unknown, extra?: unknown): string {
  const text = typeof version === 'string' ? version.trim() : '';
  if (text === '') return '';
  const more = typeof extra === 'string' ? extra.trim() : '';
  return more === '' ? `Version ${text}` : `Version ${text} (${more})`;
}

/** The version when the program names none. */
export const FALLBACK_VERSION = '0.1.0';

// ---- Access range --------------------------------------------------------------------------

export type Scope = 'loopback' | 'lan' | 'global';

export interface AccessRange {
  scope: Scope;
  icon: string;
  label: string;
  description: string;
}

export const ACCESS_RANGES: readonly AccessRange[] = [
  {
    scope: 'loopback',
    icon: '🔒',
    label: 'This machine only',
    description: 'Binds 127.0.0.1 — nothing leaves the box',
  },
  {
    scope: 'lan',
    icon: '🏠',
    label: 'Local network',
    description: 'Binds the LAN interface IP (this NIC only)',
  },
  {
    scope: 'global',
    icon: '🌐',
    label: 'Any network',
    description: 'Binds 0.0.0.0 — token is the only gate',
  },
];

const REACH: Record<string, number> = { loopback: 0, lan: 1, global: 2 };

/** Whether moving from `from` to `to` lets more of the network in. */
export function isWidening(from: string, to: string): boolean {
  return (REACH[to] ?? 0) > (REACH[from] ?? 0);
}

export function rangeLabel(scope: string): string {
  return ACCESS_RANGES.find((range) => range.scope === scope)?.label ?? scope;
}

export function confirmWideningMessage(scope: string): string {
  return `Press “${rangeLabel(scope)}” again to confirm — widening makes the Bearer token the only protection.`;
}

/** "http://" before each reachable address. */
export function reachUrls(reachable: readonly string[]): string[] {
  return reachable.map((address) => `http://${address}`);
}

/** The message after a scope was applied. */
export function appliedMessage(scope: string, reachable: readonly string[]): string {
  if (scope === 'loopback') return 'Locked down — localhost only.';
  if (reachable.length === 0) return 'Live now (momentary drop during rebind).';
  return `Live now — reach it at ${reachUrls(reachable).join(', ')} (momentary drop during rebind).`;
}

/**
 * The port the API listens on: from the listening address the program reports ("0.0.0.0:8123"),
 * else from the API base the page talks to; null when neither names one.
 */
export function listeningPort(listen: unknown, apiBase: string | null): string | null {
  if (typeof listen === 'string') {
    const match = /:(\d+)$/.exec(listen.trim());
    if (match) return match[1]!;
  }
  if (apiBase) {
    try {
      const url = new URL(apiBase);
      return url.port || (url.protocol === 'https:' ? '443' : '80');
    } catch {
      // Not an address.
    }
  }
  return null;
}

// ---- Token + docs --------------------------------------------------------------------------

/** The curl line of the run example, with only the token's first 8 characters. */
export function runExample(base: string, token: string): string {
  return `curl -H "Authorization: Bearer ${token.slice(0, 8)}…" ${base}/api/buttons`;
}

export function docsAddress(base: string, token: string): string {
  return `${base}/docs?token=${encodeURIComponent(token)}`;
}

const ENDPOINTS: readonly [string, string, string][] = [
  ['GET', '/api/buttons', 'list buttons + folders'],
  ['POST', '/api/run', '{"id": "...", "params": {"k": "v"}}'],
  ['GET', '/api/services', 'running service buttons'],
  ['POST', '/api/service/start', '{"id": "..."}'],
  ['POST', '/api/service/stop', '{"id": "..."}'],
  ['GET', '/api/history?button_id=…&limit=100', ''],
];

/** The endpoint list as aligned columns: method, path, note. */
export function endpointLines(): string {
  const methodWidth = Math.max(...ENDPOINTS.map(([method]) => method.length)) + 2;
  const pathWidth = Math.max(...ENDPOINTS.map(([, path]) => path.length)) + 2;
  return ENDPOINTS.map(([method, path, note]) =>
    (method.padEnd(methodWidth) + path.padEnd(pathWidth) + note).trimEnd(),
  ).join('\n');
}
