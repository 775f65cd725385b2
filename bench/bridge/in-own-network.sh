#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only the loopback interface up, so
# that the demo origin's port 443 belongs to this run alone (other runs and tests may hold
# it at the same time). Needs root and `ip`; otherwise runs the command as it is.
#
#   bench/bridge/in-own-network.sh command [args...]
set -euo pipefail
if [[ $EUID -eq 0 ]] && command -v ip >/dev/null && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
