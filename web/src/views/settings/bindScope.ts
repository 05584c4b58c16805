// Reading and changing how far the REST API can be reached. These calls go straight to
// /api/bind-scope with the API base and the bearer token, with their own failure texts: the
// program's refusal (`error`), else the HTTP status.
import { apiBase, apiToken } from '../../api';

export interface BindScopeReply {
  scope?: string;
  listen?: string;
  reachable?: string[];
  env_override?: string | null;
}

async function bindScopeCall(init: { method: string; body?: string }): Promise<Response> {
  const [base, token] = await Promise.all([apiBase(), apiToken()]);
  const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
  if (init.body !== undefined) headers['Content-Type'] = 'application/json';
  return fetch(`${base}/api/bind-scope`, { ...init, headers });
}

export async function readBindScope(): Promise<BindScopeReply> {
  const response = await bindScopeCall({ method: 'GET' });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return (await response.json()) as BindScopeReply;
}

export async function applyBindScope(scope: string): Promise<BindScopeReply> {
  const response = await bindScopeCall({ method: 'POST', body: JSON.stringify({ scope }) });
  let reply: BindScopeReply & { error?: unknown } = {};
  try {
    reply = ((await response.json()) as typeof reply | null) ?? {};
  } catch {
    // An unreadable body counts as an empty object.
  }
  if (!response.ok) {
    throw new Error(typeof reply.error === 'string' ? reply.error : `HTTP ${response.status}`);
  }
  return reply;
}
