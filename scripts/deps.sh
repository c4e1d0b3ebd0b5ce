#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests stand on are installed. As root it
# installs what is missing; otherwise it prints the one command to run and fails.
# Usage: scripts/deps.sh [build|test]   (test adds what the browser tests and fuzzing need)
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev libffi-dev libcpp-httplib-dev nlohmann-json3-dev)
if [[ "${1:-build}" == test ]]; then
  packages+=(clang libclang-rt-14-dev chromium)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; what the browser tests need is the commands.
if [[ "${1:-build}" == test ]] && ! { command -v node && command -v npm; } >/dev/null; then
  missing+=(nodejs npm)
fi
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "innkeep needs these Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
