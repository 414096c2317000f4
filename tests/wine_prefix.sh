#!/usr/bin/env bash
# The Wine prefix the tests share, and the Wine server that serves them.
#
# Usage: wine_prefix.sh WINE-COMMAND...   (the last word is Wine's loader)
# A Wine process keeps the output streams of the process that started it,
# and so do Wine's server and its system processes (services, the desktop).
# Started by a test, they would hold that test's output pipe, and ctest
# would wait on it, counting the whole run as that test's time. So they are
# started here, away from any pipe, and the server stays 30 s after its last
# client, for the tests that follow.
set -euo pipefail

wine=("$@")
loader=${!#}
server=("${@:1:$#-1}" "$(dirname "$loader")/wineserver")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# boot [ARG]: wineboot, its output in the log and shown if it fails.
boot() { "${wine[@]}" wineboot "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }; }

boot --init                 # makes or updates the prefix, under a server of its own
"${server[@]}" -k || true   # that server and its system processes end
"${server[@]}" -p30 </dev/null >/dev/null 2>&1
boot                        # the system processes, under the new server
