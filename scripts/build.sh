#!/usr/bin/env bash
# Configures and builds one preset (debug by default), optionally one target, with every core.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
shift || true
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" "$@"
