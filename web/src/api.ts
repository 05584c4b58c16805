// The page's one contact with the program. Inside the desktop window the shell's bridge
// (`window.__KNB__`) carries window commands; in a browser tab the local REST API is called with
// a bearer token. Every operation below picks its path by itself, fails with an Error whose message
// is the text to show, and the events socket keeps reconnecting with back-off.
import {
  normalizeButton,
  toSaveShape,
  type BrokenBundle,
  type DesktopNotification,
  type JsonObject,
  type PageButton,
} from './model';

// ---- The desktop window's bridge -----------------------------------------------------------

export interface DialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** What the desktop shell puts on the page's global object; absent in a browser. */
export interface KnbBridge {
  /** Runs a window command; rejects with the command's plain error text (as an Error's message). */
  invoke(cmd: string, args?: JsonObject): Promise<unknown>;
  /** Calls back with each window event of that name; answers the action that stops listening. */
  listen(
    event: string,
    callback: (event: { event: string; payload: unknown }) => void,
  ): Promise<() => void>;
  openDialog(options: DialogOptions): Promise<string[] | null>;
  openUrl(url: string): Promise<void>;
  appVersion(): Promise<string>;
  localFileUrl(path: string): string;
}

declare global {
  interface Window {
    __KNB__?: KnbBridge;
  }
}

// Decided once, when the module loads: the shell installs the bridge before any page script runs.
const bridge: KnbBridge | undefined = typeof window === 'undefined' ? undefined : window.__KNB__;

export function isDesktop(): boolean {
  return bridge !== undefined;
}

/** The message of anything a promise rejected with. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

/** Runs a window command (desktop window only); fails with its rejection text. */
export async function invoke<T = unknown>(cmd: string, args: JsonObject = {}): Promise<T> {
  if (!bridge) throw new Error(`window command ${cmd} needs the desktop window`);
  try {
    return (await bridge.invoke(cmd, args)) as T;
  } catch (error) {
    throw new Error(errorText(error));
  }
}

function needBridge(what: string): KnbBridge {
  if (!bridge) throw new Error(`${what} needs the desktop window`);
  return bridge;
}

/** The shell's native open dialog (window only): the chosen host paths, null when cancelled. */
export async function openDialog(options: DialogOptions): Promise<string[] | null> {
  const shell = needBridge('the file dialog');
  try {
    return await shell.openDialog(options);
  } catch (error) {
    throw new Error(errorText(error));
  }
}

/**
 * Whether the system browser may be sent to `url`: plain http to this machine by the name
 * 127.0.0.1 or localhost, with a port and no user info. Decided by parsing, never by prefix, so
 * "http://127.0.0.1:1@evil.example" is refused.
 */
export function isLocalHttpUrl(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return (
    parsed.protocol === 'http:' &&
    (parsed.hostname === '127.0.0.1' || parsed.hostname === 'localhost') &&
    parsed.username === '' &&
    parsed.password === '' &&
    parsed.port !== ''
  );
}

/** Opens a local address in the system browser (window only); other addresses are refused. */
export async function openUrl(url: string): Promise<void> {
  const shell = needBridge('opening a URL');
  // The refusal names the address without its query, which may carry the token.
  if (!isLocalHttpUrl(url)) throw new Error(`not allowed to open ${url.split('?')[0]}`);
  try {
    await shell.openUrl(url);
  } catch (error) {
    throw new Error(errorText(error));
  }
}

/** The desktop application's version (window only). */
export async function shellAppVersion(): Promise<string> {
  return needBridge('the app version').appVersion();
}

/** The address under which the window shows a host file, or null outside the window. */
export function localFileUrl(path: string): string | null {
  return bridge ? bridge.localFileUrl(path) : null;
}

// ---- Where the API is ----------------------------------------------------------------------

const DEFAULT_API_PORT = '37921';
const DEFAULT_CONTROL_PORT = '37923';
const DEV_SERVER_PORT = '1420';

let cachedApiBase: string | null = null;

/** A browser tab's API base: the page's own origin, or the default port behind the dev server. */
export function browserApiBase(location: { port: string; origin: string }): string {
  return location.port === DEV_SERVER_PORT
    ? `http://127.0.0.1:${DEFAULT_API_PORT}`
    : location.origin;
}

/**
 * The channel's control REST: the API base with its port swapped for the control port when the
 * program named one, else with the default API port swapped for the default control port.
 */
export function controlBaseFor(apiBase: string, controlPort: number | null = null): string {
  if (controlPort !== null) {
    const url = new URL(apiBase);
    url.port = String(controlPort);
    return url.origin;
  }
  return apiBase.replace(new RegExp(`:${DEFAULT_API_PORT}(?=/|$)`), `:${DEFAULT_CONTROL_PORT}`);
}

/** A port number from its decimal text, 1 to 65535; null for anything else. */
export function portOf(text: string): number | null {
  if (!/^[0-9]{1,5}$/.test(text)) return null;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : null;
}

/** The control port the program wrote into the page it served (see index.html), if any. */
function servedControlPort(): number | null {
  if (typeof document === 'undefined') return null;
  const meta = document.querySelector('meta[name="knb-control-port"]');
  return portOf(meta?.getAttribute('content') ?? '');
}

async function resolveApiBase(): Promise<string> {
  if (cachedApiBase === null) {
    cachedApiBase = bridge ? await invoke<string>('api_base') : browserApiBase(window.location);
  }
  return cachedApiBase;
}

export async function apiBase(): Promise<string> {
  return bridge ? invoke<string>('api_base') : resolveApiBase();
}

// ---- The bearer token ----------------------------------------------------------------------

export const TOKEN_STORAGE_KEY = 'knb-token';
export const TOKEN_PROMPT = 'Bearer token (desktop app → Settings → API token)';
export const TOKEN_REQUIRED = 'API token required';
export const TOKEN_INVALID = 'Invalid token — reload and try again';

let cachedToken: string | null = null;
// The one look-up in flight: calls that need the token before it is known share it, so a
// browser asks the user once, not once per call.
let pendingToken: Promise<string> | null = null;

function storedToken(): string | null {
  try {
    return window.sessionStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    return null;
  }
}

function storeToken(token: string): void {
  try {
    window.sessionStorage.setItem(TOKEN_STORAGE_KEY, token);
  } catch {
    // The token then lives for this page only.
  }
}

// A token the user typed, until a REST call or the events socket has shown that the program
// takes it; then the listeners hear that calls refused for want of a token may now succeed.
let unconfirmedToken: string | null = null;
const tokenAcceptedListeners = new Set<() => void>();

/** Calls back each time a token the user typed is first taken by the program; answers the
 *  action that stops listening. */
export function onTokenAccepted(listener: () => void): () => void {
  tokenAcceptedListeners.add(listener);
  return () => tokenAcceptedListeners.delete(listener);
}

function tokenWorked(token: string): void {
  if (token !== unconfirmedToken) return;
  unconfirmedToken = null;
  for (const listener of tokenAcceptedListeners) listener();
}

async function askForToken(): Promise<string> {
  // Let every call started in this turn join the same prompt before it blocks the page.
  await new Promise((resume) => setTimeout(resume, 0));
  const answer = (window.prompt(TOKEN_PROMPT) ?? '').trim();
  if (answer === '') throw new Error(TOKEN_REQUIRED);
  storeToken(answer);
  unconfirmedToken = answer;
  return answer;
}

async function lookUpToken(): Promise<string> {
  if (bridge) return invoke<string>('desktop_token');
  return storedToken() || askForToken();
}

function resolveToken(): Promise<string> {
  if (cachedToken !== null) return Promise.resolve(cachedToken);
  if (pendingToken === null) {
    const lookUp = lookUpToken().then((token) => {
      cachedToken = token;
      return token;
    });
    pendingToken = lookUp;
    const clear = () => {
      if (pendingToken === lookUp) pendingToken = null;
    };
    lookUp.then(clear, clear);
  }
  return pendingToken;
}

// A refused token is forgotten only while it is still the one in use: a late 401 of a call sent
// with an older token must not throw away a token entered or refreshed since.
function forgetToken(refused: string): void {
  if (cachedToken === refused) cachedToken = null;
  if (unconfirmedToken === refused) unconfirmedToken = null;
  if (storedToken() === refused) {
    try {
      window.sessionStorage.removeItem(TOKEN_STORAGE_KEY);
    } catch {
      // Nothing stored, nothing to remove.
    }
  }
}

function replaceToken(token: string): void {
  cachedToken = token;
  if (!bridge) storeToken(token);
}

export async function apiToken(): Promise<string> {
  return bridge ? invoke<string>('desktop_token') : resolveToken();
}

// ---- REST calls ----------------------------------------------------------------------------

export interface RestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

/** One REST call with the bearer token; the reply parsed as JSON. */
export async function rest<T = unknown>(path: string, init: RestInit = {}): Promise<T> {
  const base = await resolveApiBase();
  const token = await resolveToken();
  const response = await fetch(base + path, {
    method: init.method ?? 'GET',
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      ...init.headers,
    },
    body: init.body,
  });
  if (response.status === 401) {
    forgetToken(token);
    throw new Error(TOKEN_INVALID);
  }
  if (!response.ok) throw new Error(`API ${response.status}: ${await response.text()}`);
  tokenWorked(token);
  return (await response.json()) as T;
}

function post<T = unknown>(path: string, body: unknown): Promise<T> {
  return rest<T>(path, { method: 'POST', body: JSON.stringify(body) });
}

/** A call that sends or reads raw bytes: the bearer header only, failures left to the caller. */
async function rawRest(path: string, init: { method?: string; body?: BodyInit } = {}) {
  const base = await resolveApiBase();
  const token = await resolveToken();
  return fetch(base + path, { ...init, headers: { Authorization: `Bearer ${token}` } });
}

function query(pairs: [string, string | number | boolean][]): string {
  return pairs.map(([key, value]) => `${key}=${encodeURIComponent(value)}`).join('&');
}

// ---- Operations ----------------------------------------------------------------------------

export interface FolderInfo {
  path: string;
  name: string;
  icon: string | null;
  order: number | null;
}

export interface Library {
  buttons: PageButton[];
  folders: FolderInfo[];
  broken: BrokenBundle[];
}

export interface RunResult {
  run_id: string;
  button_id: string;
  exit_code: number | null;
  stdout: string;
  stderr: string;
  timed_out: boolean;
  duration_ms: number;
  invoked_by: string;
  artifact?: { orig: string; file: string; size: number; mtime: string };
}

export interface ParamOption {
  display: string;
  value: string;
}

export interface DeviceInfo {
  label: string;
  hostname: string;
  app_version: string;
  platform: string;
  custom: boolean;
}

export interface NotificationList {
  notifications: DesktopNotification[];
  unread: number;
}

export type Params = Record<string, string>;

interface ListedLibrary {
  buttons?: { folder?: unknown; def?: unknown }[];
  folders?: FolderInfo[];
  broken?: BrokenBundle[];
}

export async function fetchButtons(): Promise<Library> {
  const listed = bridge
    ? await invoke<ListedLibrary>('get_buttons')
    : await rest<ListedLibrary>('/api/buttons');
  return {
    folders: listed.folders ?? [],
    buttons: (listed.buttons ?? []).map(normalizeButton),
    broken: listed.broken ?? [],
  };
}

export function runButton(id: string, params: Params = {}): Promise<RunResult> {
  return bridge
    ? invoke<RunResult>('run_button', { id, params })
    : post<RunResult>('/api/run', { id, params });
}

export async function paramOptions(
  id: string,
  name: string,
  params: Params = {},
): Promise<ParamOption[]> {
  if (bridge) return invoke<ParamOption[]>('param_options', { id, name, params });
  const reply = await post<{ options: ParamOption[] }>('/api/param_options', { id, name, params });
  return reply.options;
}

// The reconnect-now actions of the open event subscriptions.
const reconnectActions = new Set<() => void>();

export async function refreshToken(): Promise<string> {
  if (bridge) {
    const token = await invoke<string>('refresh_token');
    replaceToken(token);
    return token;
  }
  const reply = await post<{ token: string }>('/api/token/refresh', {});
  replaceToken(reply.token);
  for (const reconnect of reconnectActions) reconnect();
  return reply.token;
}

export async function openArtifact(folder: string, id: string, file: string): Promise<void> {
  await invoke('open_artifact', { folder, id, file });
}

export async function revealArtifact(folder: string, id: string, file: string): Promise<void> {
  await invoke('reveal_artifact', { folder, id, file });
}

/** Hides the window to the tray, as closing it does (window only). */
export async function hideToTray(): Promise<void> {
  await invoke('hide_to_tray');
}

/**
 * Calls back with the payload of every window event of that name (window only); answers the
 * action that stops listening.
 */
export async function listenWindowEvent(
  name: string,
  onPayload: (payload: unknown) => void,
): Promise<() => void> {
  if (!bridge) throw new Error(`window event ${name} needs the desktop window`);
  return bridge.listen(name, (event) => onPayload(event.payload));
}

export function deviceInfo(): Promise<DeviceInfo> {
  return rest<DeviceInfo>('/api/device');
}

export async function setDeviceName(name: string): Promise<string> {
  const reply = await post<{ label: string }>('/api/device', { name });
  return reply.label;
}

export async function serviceStates(ids: string[]): Promise<{ id: string; running: boolean }[]> {
  const reply = await rest<{ running: { button_id: string }[] }>('/api/services');
  const running = new Set(reply.running.map((service) => service.button_id));
  return ids.map((id) => ({ id, running: running.has(id) }));
}

export async function serviceStart(id: string): Promise<void> {
  await post('/api/service/start', { id });
}

export async function serviceStop(id: string): Promise<void> {
  await post('/api/service/stop', { id });
}

export function fetchNotifications(unreadOnly = false, limit = 100): Promise<NotificationList> {
  return rest<NotificationList>(
    `/api/notifications?${query([
      ['unread_only', unreadOnly],
      ['limit', limit],
    ])}`,
  );
}

/** The unread notifications, as many as the page counts per button. */
export function fetchUnread(): Promise<NotificationList> {
  return fetchNotifications(true, UNREAD_LIMIT);
}

export function markNotificationsRead(ids: string[] = [], all = false): Promise<unknown> {
  return post('/api/notifications/read', { ids, all });
}

export function clearReadNotifications(): Promise<unknown> {
  return rest('/api/notifications/clear', { method: 'POST', body: '{}' });
}

export async function restHistory(
  buttonId?: string,
  limit = 100,
  offset = 0,
): Promise<JsonObject[]> {
  const pairs: [string, string | number][] = buttonId ? [['button_id', buttonId]] : [];
  pairs.push(['limit', limit], ['offset', offset]);
  const reply = await rest<{ runs: JsonObject[] }>(`/api/history?${query(pairs)}`);
  return reply.runs;
}

export function restStatus(id: string): Promise<JsonObject> {
  return rest<JsonObject>(`/api/status?${query([['id', id]])}`);
}

export async function restResource(id: string, folder: string, file: string): Promise<Blob> {
  const response = await rawRest(
    `/api/resource?${query([
      ['id', id],
      ['folder', folder],
      ['file', file],
    ])}`,
  );
  if (!response.ok) throw new Error(`resource ${response.status}`);
  return response.blob();
}

/** A bundle file's address for an image inside the window, the token in `t`. */
export async function windowResourceUrl(id: string, folder: string, file: string): Promise<string> {
  const [base, token] = [await resolveApiBase(), await resolveToken()];
  return `${base}/api/resource?${query([
    ['id', id],
    ['folder', folder],
    ['file', file],
    ['t', token],
  ])}`;
}

/** Uploads a picked file for a file parameter (browser); answers its host path. */
export async function stageParamFile(buttonId: string, param: string, file: File): Promise<string> {
  const body = new FormData();
  body.append('file', file);
  const path = `/api/param_file?${query([
    ['button_id', buttonId],
    ['param', param],
    ['file', file.name],
  ])}`;
  const response = await rawRest(path, { method: 'POST', body });
  if (!response.ok) throw new Error(`stage ${response.status}: ${await response.text()}`);
  return ((await response.json()) as { path: string }).path;
}

/** The API document's address, opened in the system browser. */
export async function docsUrl(): Promise<string> {
  const [base, token] = [await resolveApiBase(), await resolveToken()];
  return `${base}/docs?${query([['token', token]])}`;
}

export type FolderOp = 'create' | 'rename' | 'delete';

export async function restFolder(op: FolderOp, a: string, b?: string): Promise<void> {
  if (op === 'create') await post('/api/folder/create', { folder: a });
  else if (op === 'rename') await post('/api/folder/rename', { old: a, new_leaf: b });
  else await post('/api/folder/delete', { folder: a });
}

export async function moveButtonRest(
  fromFolder: string,
  id: string,
  toFolder: string,
  toIndex?: number | null,
): Promise<void> {
  await post('/api/button/move', {
    from_folder: fromFolder,
    id,
    to_folder: toFolder,
    to_index: toIndex ?? null,
  });
}

export async function tagButtonRest(folder: string, id: string, tag: string): Promise<boolean> {
  const reply = await post<{ added: boolean }>('/api/button/tag', { folder, id, tag });
  return reply.added;
}

export async function deleteButtonRest(folder: string, id: string): Promise<void> {
  await post('/api/button/delete', { folder, id });
}

/**
 * A library edit through a window command (window only), after which the tray menu is rebuilt
 * from the library; a failed rebuild does not fail the edit.
 */
export async function windowEdit<T = unknown>(cmd: string, args: JsonObject): Promise<T> {
  const answer = await invoke<T>(cmd, args);
  await invoke('rebuild_tray').catch(() => {});
  return answer;
}

/** Saves a whole button in the stored record shape (window only; the REST API has no route). */
export async function saveButtonDef(folder: string, def: JsonObject): Promise<void> {
  await windowEdit('save_button', { folder, def: toSaveShape(def) });
}

let cachedControlBase: string | null = null;

/**
 * Where the channel's control REST is: in the window the answer of `control_base`, in a browser
 * the port the program named in the page; without either, the default ports' rule.
 */
export async function controlBase(): Promise<string> {
  if (cachedControlBase === null) {
    const named = bridge ? await invoke<string>('control_base').catch(() => null) : null;
    cachedControlBase = named ?? controlBaseFor(await resolveApiBase(), servedControlPort());
  }
  return cachedControlBase;
}

/** Where the channel's control routes live: under the control base, never a fixed address. */
export async function channelBase(): Promise<string> {
  return `${await controlBase()}/api/channel`;
}

async function channelFetch(path: string, token: string, init: RestInit = {}): Promise<Response> {
  return fetch(`${await channelBase()}${path}`, {
    method: init.method ?? 'GET',
    headers: { ...init.headers, Authorization: `Bearer ${token}` },
    body: init.body,
  });
}

/**
 * One call to the channel's control routes with the page's bearer token: the reply read as JSON,
 * else a failure naming the reply's `error`, or the status when it names none.
 */
export async function channelRequest<T = unknown>(path: string, init: RestInit = {}): Promise<T> {
  const response = await channelFetch(path, await apiToken(), init);
  if (response.ok) return (await response.json()) as T;
  let refusal: unknown = null;
  try {
    refusal = ((await response.json()) as { error?: unknown } | null)?.error;
  } catch {
    // Not JSON: the status says it.
  }
  throw new Error(
    typeof refusal === 'string' && refusal !== '' ? refusal : String(response.status),
  );
}

/**
 * The relay hub's state as the channel reports it. A reply that names no state (a refusal, or
 * something else answering at that address) fails: only the channel itself can say "down".
 */
export async function hubState(): Promise<string> {
  const response = await channelFetch('/hub-state', await resolveToken());
  let reply: unknown = null;
  try {
    reply = await response.json();
  } catch {
    // Not JSON: no state.
  }
  const state = (reply as { state?: unknown } | null)?.state;
  if (typeof state !== 'string')
    throw new Error(`hub state: no state in the reply (${response.status})`);
  return state;
}

// ---- The events socket ---------------------------------------------------------------------

export interface WatchEvent {
  scope?: string;
  path?: string;
  resync?: boolean;
}

export type StopWatching = () => void;

const FIRST_RETRY_MS = 1_000;
const LONGEST_RETRY_MS = 30_000;

const watchStatus = new WeakMap<StopWatching, { open: boolean }>();

/**
 * Keeps an events socket open and hands every JSON frame to `onEvent` (and each opening to
 * `onOpen`). A socket that cannot be opened or drops is retried after 1, 2, 4, 8, 16, then every
 * 30 seconds; only the current socket of the subscription counts, so late events of a replaced
 * or stopped one change nothing.
 */
export function watchEvents(
  onEvent: (event: WatchEvent) => void,
  onOpen?: () => void,
): StopWatching {
  const status = { open: false };
  let socket: WebSocket | null = null;
  let stopped = false;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let delay = FIRST_RETRY_MS;
  let attempt = 0;

  const scheduleRetry = () => {
    if (stopped || retryTimer !== null) return;
    const wait = delay;
    delay = Math.min(delay * 2, LONGEST_RETRY_MS);
    retryTimer = setTimeout(() => {
      retryTimer = null;
      void connect();
    }, wait);
  };

  const dropSocket = () => {
    const old = socket;
    socket = null;
    status.open = false;
    old?.close();
  };

  const connect = async () => {
    if (stopped) return;
    const mine = ++attempt;
    let ws: WebSocket;
    let token: string;
    try {
      const base = await resolveApiBase();
      token = await resolveToken();
      if (stopped || mine !== attempt) return;
      ws = new WebSocket(
        `${base.replace(/^http/, 'ws')}/api/events?token=${encodeURIComponent(token)}`,
      );
    } catch {
      if (mine === attempt) scheduleRetry();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (socket !== ws) return;
      delay = FIRST_RETRY_MS;
      status.open = true;
      tokenWorked(token);
      onOpen?.();
    };
    ws.onmessage = (message: MessageEvent) => {
      if (socket !== ws || typeof message.data !== 'string') return;
      let event: unknown;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      if (typeof event === 'object' && event !== null) onEvent(event as WatchEvent);
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      status.open = false;
      scheduleRetry();
    };
    ws.onerror = () => {
      if (socket === ws) ws.close();
    };
  };

  const reconnectNow = () => {
    if (stopped) return;
    dropSocket();
    delay = FIRST_RETRY_MS;
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    void connect();
  };

  const stop: StopWatching = () => {
    stopped = true;
    reconnectActions.delete(reconnectNow);
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
    dropSocket();
  };

  reconnectActions.add(reconnectNow);
  watchStatus.set(stop, status);
  void connect();
  return stop;
}

export function isWatchOpen(stop: StopWatching): boolean {
  return watchStatus.get(stop)?.open ?? false;
}

// ---- Keeping the page current --------------------------------------------------------------

export interface LiveHandlers {
  /** Reloads buttons, folders and broken bundles, then the running set. */
  reloadLibrary(): Promise<void>;
  /** Refreshes only the set of running services. */
  refreshRunning?(): Promise<void>;
  /** The events socket opened (the first time, or again after it dropped). */
  onSocketOpen?(): void;
  onHubState?(state: string): void;
  onNotifications?(list: NotificationList): void;
}

const BATCH_MS = 250;
const OFFLINE_RELOAD_MS = 10_000;
const HUB_POLL_MS = 15_000;
const UNREAD_POLL_MS = 5_000;
const UNREAD_LIMIT = 300;
const LIBRARY_KEYS = ['*', 'resync', 'buttons', 'order', 'device'];

/**
 * Keeps the page's data current: events are batched for 250 ms into one library reload (or one
 * running-set refresh), the library is reloaded every 10 s while the socket is down, and the hub
 * state and unread notifications are polled. Returns the action that stops all of it.
 */
export function startLiveUpdates(handlers: LiveHandlers): () => void {
  const pending = new Set<string>();
  let batchTimer: ReturnType<typeof setTimeout> | null = null;
  let flushing = false;
  let ended = false;

  const flush = async () => {
    batchTimer = null;
    flushing = true;
    const keys = new Set(pending);
    pending.clear();
    try {
      if (LIBRARY_KEYS.some((key) => keys.has(key))) await handlers.reloadLibrary();
      else if (keys.has('services')) await handlers.refreshRunning?.();
    } catch {
      // The handlers report their own failures.
    }
    flushing = false;
    if (!ended && pending.size > 0) batchTimer = setTimeout(() => void flush(), BATCH_MS);
  };

  const stopWatching = watchEvents(
    (event) => {
      if (event.scope === 'hello') return;
      pending.add(event.resync === true ? 'resync' : String(event.scope));
      if (batchTimer === null && !flushing) batchTimer = setTimeout(() => void flush(), BATCH_MS);
    },
    () => handlers.onSocketOpen?.(),
  );

  const timers = [
    setInterval(() => {
      if (!isWatchOpen(stopWatching)) handlers.reloadLibrary().catch(() => {});
    }, OFFLINE_RELOAD_MS),
  ];
  // A failed poll keeps the last value: the handler is simply not called.
  const poll = <T>(
    read: () => Promise<T>,
    handle: ((value: T) => void) | undefined,
    ms: number,
  ) => {
    if (!handle) return;
    const once = () => void read().then(handle, () => {});
    once();
    timers.push(setInterval(once, ms));
  };
  poll(hubState, handlers.onHubState, HUB_POLL_MS);
  poll(fetchUnread, handlers.onNotifications, UNREAD_POLL_MS);

  return () => {
    ended = true;
    timers.forEach(clearInterval);
    if (batchTimer !== null) clearTimeout(batchTimer);
    stopWatching();
  };
}
