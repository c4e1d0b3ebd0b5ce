#!/usr/bin/env bash
# Starts the main job on the built tree. Until the booking desk exists it lists what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "innkeep built into build/bin:"
ls -1 build/bin
