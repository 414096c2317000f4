#!/usr/bin/env bash
# A Windows program on a real console under Wine: a tmux pane backs the
# console, as in wine_console_test.sh, for tests that a plain run, with no
# console, cannot give one. The program's output goes to a file, shown here
# when it ends, and its exit status is this script's.
#
# Usage: wine_pane_test.sh WINE-COMMAND... PROGRAM.EXE [ARG...]
set -euo pipefail

# shellcheck source=tests/tmux_session.sh
source "$(dirname "$0")/tmux_session.sh"

# The pane signals "ended" when the program has; a signal sent before the
# wait below begins is kept for it.
command=$(printf '%q ' "$@")
tmux -L "$socket" new-session -d -x 100 -y 40 \
  "$command >$(printf %q "$dir/out") 2>&1; echo \$? >$(printf %q "$dir/status"); tmux -L $socket wait-for -S ended"
if ! timeout 240 tmux -L "$socket" wait-for ended; then
  echo "FAILED: the program did not end within 240 s"
  cat "$dir/out"
  exit 1
fi
cat "$dir/out"
exit "$(cat "$dir/status")"
