# shellcheck shell=bash
# Sourced by the tests that run a program on a tmux pane: a tmux server of
# the script's own, on socket "$socket" (tmux -L), and a temporary
# directory "$dir", both gone when the script exits. Fails at once where
# tmux is not installed.
command -v tmux >/dev/null || { echo "needs tmux (apt-get install tmux)"; exit 1; }
dir=$(mktemp -d)
socket="phonebook-$(basename "$0" .sh)-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
