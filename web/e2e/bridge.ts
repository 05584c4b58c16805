// A stand-in for the desktop window's bridge, installed by an init script so that the page takes
// its window paths in Chromium. Window commands answer like the program's: api_base and
// desktop_token name the real program (control_base its control port, when given), get_buttons
// lists its library, run_button and param_options do what the window commands do through the
// program's REST routes; `reject` makes a command fail with an Error carrying the plain text, as
// the window's bridge does; `accept` names commands answered with null (the test reads what the
// page sent). The native open dialog answers `dialog` (null: cancelled). Every call is recorded
// in `window.__knbCalls`, every bridge facility in `window.__knbShell`;
// `window.__knbEmit(event, payload)` sends a window event to the page's listeners and answers
// how many there were.
export interface FakeBridgeOptions {
  apiBase: string;
  token: string;
  controlBase?: string;
  reject?: Record<string, string>;
  accept?: string[];
  dialog?: string[] | null;
  appVersion?: string;
}

export function fakeBridge(options: FakeBridgeOptions): string {
  return `(() => {
    const options = ${JSON.stringify(options)};
    const calls = [];
    const shell = [];
    window.__knbCalls = calls;
    window.__knbShell = shell;
    // Window events as the program emits them: window.__knbEmit('knb:pending-run', {...}).
    const listeners = [];
    window.__knbEmit = (event, payload) => {
      for (const [name, callback] of listeners) if (name === event) callback({ event, payload });
      return listeners.filter(([name]) => name === event).length;
    };
    const rest = async (path, body) => {
      const reply = await fetch(options.apiBase + path, {
        method: body === undefined ? 'GET' : 'POST',
        headers: { Authorization: 'Bearer ' + options.token, 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await reply.text();
      if (!reply.ok) {
        let error = text;
        try { error = JSON.parse(text).error || text; } catch {}
        throw new Error(error);
      }
      return JSON.parse(text);
    };
    window.__KNB__ = {
      async invoke(cmd, args) {
        calls.push([cmd, args]);
        const refusal = (options.reject || {})[cmd];
        if (refusal !== undefined) throw new Error(refusal);
        if ((options.accept || []).includes(cmd)) return null;
        switch (cmd) {
          case 'run_button':
            return rest('/api/run', { id: args.id, params: args.params });
          case 'param_options':
            return (await rest('/api/param_options', args)).options;
          case 'api_base':
            return options.apiBase;
          case 'control_base':
            if (options.controlBase) return options.controlBase;
            throw new Error('Command control_base not found');
          case 'desktop_token':
            return options.token;
          case 'get_buttons': {
            const reply = await fetch(options.apiBase + '/api/buttons', {
              headers: { Authorization: 'Bearer ' + options.token },
            });
            return reply.json();
          }
          default:
            throw new Error('Command ' + cmd + ' not found');
        }
      },
      async listen(event, callback) {
        const entry = [event, callback];
        listeners.push(entry);
        return () => listeners.splice(listeners.indexOf(entry), 1);
      },
      async openDialog(dialogOptions) {
        shell.push(['openDialog', dialogOptions]);
        return options.dialog === undefined ? null : options.dialog;
      },
      async openUrl(url) { shell.push(['openUrl', url]); },
      async appVersion() { return options.appVersion ?? '0.0.0'; },
      localFileUrl(path) { return 'file://' + path; },
    };
  })();`;
}
