import { defineConfig } from 'vitest/config';

// The page is served at the root of the program's HTTP port and of the desktop window's
// knb://app origin, so absolute asset paths resolve in both, also below in-page paths.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022' },
  server: { port: 1420, strictPort: true },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    // Schedules and short date texts use the local time zone: tests run in a fixed one.
    env: { TZ: 'UTC' },
    reporters: ['default', './test/summary-reporter.ts'],
  },
});
