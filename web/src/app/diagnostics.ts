// The checks of the diagnostics dialog: where the page runs, whether window commands answer,
// whether the library and the history can be read, and whether the window itself can reach the
// REST API. Each line says what worked ("✅ ") or what failed ("❌ ").
import { errorText, fetchButtons, invoke, isDesktop, restHistory } from '../api';

export const OK = '✅ ';
export const FAILED = '❌ ';

async function line(check: () => Promise<string>, failure: (message: string) => string) {
  try {
    return OK + (await check());
  } catch (error) {
    return FAILED + failure(errorText(error));
  }
}

async function windowFetchLines(): Promise<string[]> {
  try {
    const base = await invoke<string>('api_base');
    const token = await invoke<string>('desktop_token');
    const reply = await fetch(`${base}/api/history?limit=1&offset=0`, {
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!reply.ok) return [`${FAILED}native fetch: HTTP ${reply.status} (blocked or refused)`];
    const { runs } = (await reply.json()) as { runs?: unknown[] };
    return [
      `${OK}native fetch ok (${runs?.length ?? 0} runs)`,
      'the window reaches the REST API by itself: no HTTP add-on is needed',
    ];
  } catch (error) {
    const name = error instanceof Error ? error.name : 'Error';
    return [
      `${FAILED}native fetch: ${name}: ${errorText(error)}`,
      'the window cannot reach the REST API by itself: an HTTP add-on is needed',
    ];
  }
}

export async function runDiagnostics(pageAddress: string): Promise<string[]> {
  const desktop = isDesktop();
  const lines = [
    `frontend: ${pageAddress}`,
    `in desktop window: ${desktop ? 'yes' : 'NO (browser mode)'}`,
  ];
  if (desktop) {
    lines.push(
      await line(
        async () => `desktop_token IPC ok (len ${(await invoke<string>('desktop_token')).length})`,
        (message) => `desktop_token IPC: ${message}`,
      ),
      await line(
        async () => `api_base IPC ok (${await invoke<string>('api_base')})`,
        (message) => `api_base IPC: ${message}`,
      ),
      await line(
        async () => {
          const listed = await invoke<{ buttons?: unknown[] }>('get_buttons');
          return `get_buttons IPC ok (${listed.buttons?.length ?? 0} buttons)`;
        },
        (message) => `get_buttons IPC: ${message}`,
      ),
    );
  } else {
    lines.push(`${FAILED}not in the desktop window: window command checks skipped`);
  }
  lines.push(
    await line(
      async () => `fetchButtons() ok (${(await fetchButtons()).buttons.length} buttons)`,
      (message) => `fetchButtons(): ${message}`,
    ),
    await line(
      async () => `history fetch ok (${(await restHistory(undefined, 3)).length} recent runs)`,
      (message) => `history fetch: ${message}`,
    ),
  );
  if (desktop) lines.push(...(await windowFetchLines()));
  return lines;
}
