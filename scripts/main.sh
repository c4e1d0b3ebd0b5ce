#!/usr/bin/env bash
# The main job on the built tree. Until the booking desk exists it registers the components
# built so far into the root ($INNKEEP_ROOT) and shows the classes the registry now knows.
set -euo pipefail
cd "$(dirname "$0")/../build/bin"
./regsvr --platform
for module in Quorvath.so Bravinstel.so Ostrupel.so Kelvadine.so; do
  [[ -f $module ]] && ./regsvr "$PWD/$module"
done
echo "registered in ${INNKEEP_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/innkeep}:"
./reg export 'HKCR\CLSID' | grep -E '^HKCR\\CLSID\\\{[^\\]*\} = '
