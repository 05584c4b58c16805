// A stand-in for the desktop window's bridge, installed by an init script so that the page takes
// its window paths in Chromium. Window commands answer like the program's: api_base and
// desktop_token name the real program, get_buttons lists its library; `reject` makes a command
// fail with an Error carrying the plain text, as the window's bridge does. Every call is recorded
// in `window.__knbCalls`.
export interface FakeBridgeOptions {
  apiBase: string;
  token: string;
  reject?: Record<string, string>;
}

export function fakeBridge(options: FakeBridgeOptions): string {
  return `(() => {
    const options = ${JSON.stringify(options)};
    const calls = [];
    window.__knbCalls = calls;
    window.__KNB__ = {
      async invoke(cmd, args) {
        calls.push([cmd, args]);
        const refusal = (options.reject || {})[cmd];
        if (refusal !== undefined) throw new Error(refusal);
        switch (cmd) {
          case 'api_base':
            return options.apiBase;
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
      async listen() { return () => {}; },
      async openDialog() { return null; },
      async openUrl() {},
      async appVersion() { return '0.0.0'; },
      localFileUrl(path) { return 'file://' + path; },
    };
  })();`;
}
