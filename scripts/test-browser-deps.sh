#!/usr/bin/env bash
# Installs the browser tests' npm packages (playwright-core, pinned by its lock file) once.
set -euo pipefail
cd "$(dirname "$0")/../tests/browser" 2>/dev/null || exit 0
[[ -f package.json ]] || exit 0
[[ -d node_modules ]] && exit 0
npm ci --no-audit --no-fund --loglevel=error
