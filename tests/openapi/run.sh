#!/usr/bin/env bash
# Installs the validator from the lockfile when it is missing or stale, then validates the
# document of the program at KNB_BINARY.
set -euo pipefail
cd "$(dirname "$0")"
installed=node_modules/.package-lock.copy
if ! cmp -s package-lock.json "$installed"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$installed"
fi
exec node validate.mjs
