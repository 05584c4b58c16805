import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The API-reference viewer of the /docs page, served by the program from its page files so that
// the page loads no code from the network. Its self-contained browser bundle goes into the build
// as it is published, at the path the /docs page names.
function apiReferenceViewer(): Plugin {
  return {
    name: 'api-reference-viewer',
    apply: 'build',
    generateBundle() {
      // The package exports no path to this file, so it is read from where npm put it.
      const bundle = new URL(
        'node_modules/@scalar/api-reference/dist/browser/standalone.js',
        import.meta.url,
      );
      this.emitFile({
        type: 'asset',
        fileName: 'vendor/api-reference.js',
        source: readFileSync(fileURLToPath(bundle)),
      });
    },
  };
}

// The page is served at the root of the program's HTTP port and of the desktop window's
// knb://app origin, so absolute asset paths resolve in both, also below in-page paths.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  plugins: [apiReferenceViewer()],
  server: { port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Schedules and short date texts use the local time zone: tests run in a fixed one.
    env: { TZ: 'UTC' },
    reporters: ['default', './test/summary-reporter.ts'],
  },
});
