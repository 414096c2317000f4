#!/bin/sh
# other_session.sh RUN BOOK-DIR WINE-COMMAND... EXE: the program in another
# Wine prefix, so under another Wine server, for a Windows test that runs
# under the first: Wine starts Unix programs, not Windows ones, in another
# prefix. RUN/in is a FIFO, the program's standard input (held open here, so
# it never ends; the input itself ends the program); its output goes to
# RUN/out, and RUN/status holds its exit status once it has ended.
# RUN/ready shows that RUN/in may be written. The FIFO goes when this ends:
# a Windows program that removed it would open it and wait for a writer.
# Nothing keeps the test's own streams, not even a Wine server started here.
set -eu
run=$1
book=$2
shift 2
exec </dev/null >"$run/log" 2>&1
trap 'rm -f "$run/in"' EXIT
mkfifo "$run/in"
exec 3<>"$run/in"
: >"$run/ready"
cd "$book"
status=0
env -u WINESERVERSOCKET "$@" <&3 >"$run/out" 2>&1 || status=$?
rm -f "$run/in"
echo "$status" >"$run/status.new"
mv "$run/status.new" "$run/status"
