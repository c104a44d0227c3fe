#!/bin/bash
# Installs what Flashdesk needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
if [[ -d /etc/udev/rules.d && -f tools/70-zemrik.rules ]]; then
  install -m 0644 tools/70-zemrik.rules /etc/udev/rules.d/70-zemrik.rules
  udevadm control --reload-rules 2>/dev/null || true
  udevadm trigger --subsystem-match=hidraw 2>/dev/null || true
fi
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASHDESK_TESTS=OFF >/dev/null
cmake --build build-release --target Flashdesk
exec ./build-release/Flashdesk "$@"
