#!/bin/bash
# Installs what Flashdesk needs, builds it and starts it. Installing the packages and the udev rule needs root:
# a normal user is asked for sudo; without it the script says what to run as root and still builds and starts.
# Building and starting run as the invoking user.
set -euo pipefail
cd "$(dirname "$0")/.."
rule_src=tools/70-zemrik.rules
rule_dst=/etc/udev/rules.d/70-zemrik.rules

missing=$(bash tools/install-deps.sh --missing)
rule_needed=0
if [[ -d /etc/udev/rules.d && -f $rule_src ]] && ! cmp -s "$rule_src" "$rule_dst"; then rule_needed=1; fi
if [[ -n "$missing" || $rule_needed == 1 ]]; then
  # The steps that need root, as one shell text (run directly as root, or through sudo).
  steps="bash tools/install-deps.sh"
  if [[ $rule_needed == 1 ]]; then
    steps+=" && install -m 0644 $rule_src $rule_dst"
    steps+=" && { udevadm control --reload-rules 2>/dev/null || true; }"
    steps+=" && { udevadm trigger --subsystem-match=hidraw 2>/dev/null || true; }"
  fi
  if [[ $(id -u) == 0 ]]; then
    bash -c "$steps"
  elif command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [[ -t 0 ]] && sudo -v; }; }; then
    echo "run.sh: installing packages and the udev rule needs root; using sudo" >&2
    sudo bash -c "cd '$PWD' && $steps"
  else
    echo "run.sh: installing packages and the udev rule needs root, and sudo is not available here." >&2
    echo "run.sh: as root, run in $PWD:  $steps" >&2
    [[ -n "$missing" ]] && echo "run.sh: missing packages: $missing (the build may fail without them)" >&2
    echo "run.sh: building and starting anyway" >&2
  fi
fi
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLASHDESK_TESTS=OFF >/dev/null
cmake --build build-release --target Flashdesk
exec ./build-release/Flashdesk "$@"
