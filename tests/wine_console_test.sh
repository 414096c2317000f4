#!/usr/bin/env bash
# The real phonebook.exe on a real console: Wine backs the Windows console
# with a Unix terminal, here a tmux pane in UTF-8, so what WriteConsoleW
# shows and what ReadConsoleW reads are what a user sees and types.
#
# Usage: wine_console_test.sh WINE-COMMAND... PHONEBOOK.EXE
# Checks that the menu reads as Chinese, that 王小明 typed on the keyboard is
# found and dialed digit by digit, that "0" leaves one fresh menu, and that
# the program's last line, the record count, is ended. Then, with a
# directory where a.txt would be, that the start's 打开文件失败 stays above
# the first menu and that the next menu step clears it.
set -euo pipefail

# shellcheck source=tests/tmux_session.sh
source "$(dirname "$0")/tmux_session.sh"

fail() {
  echo "FAILED: $1"
  echo "---- screen ----"
  screen
  exit 1
}
screen() { tmux -L "$socket" capture-pane -p; }
# Waits until the screen shows the text (a fixed string), 30 s at most.
wait_for() {
  local deadline=$((SECONDS + 30))
  until screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "no \"$1\" on the screen"
    sleep 0.05
  done
}

# start DIR: the program in DIR, on a new pane (the pane stays after it).
command=$(printf '%q ' env LANG=C.UTF-8 "$@")
start() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  mkdir -p "$1"
  (cd "$1" && tmux -L "$socket" new-session -d -x 100 -y 40 "$command; sleep 60")
}

# Waits until the program has ended its last line after TEXT: the cursor
# stands at the start of the row below the one that shows TEXT.
wait_for_last_line() {
  local deadline=$((SECONDS + 30)) x y
  for (( ; ; )); do
    read -r x y < <(tmux -L "$socket" display -p '#{cursor_x} #{cursor_y}')
    if [ "$x" -eq 0 ] && [ "$y" -gt 0 ] && [ "$(screen | sed -n "${y}p")" = "$1" ]; then
      return
    fi
    [ $SECONDS -lt $deadline ] || fail "the last line \"$1\" was not ended"
    sleep 0.05
  done
}

# Answers "0" and waits for one fresh menu: its title once, nothing left of
# the step before (TEXT), and the choice prompt once.
zero_gives_a_fresh_menu() {
  tmux -L "$socket" send-keys 0 Enter
  local deadline=$((SECONDS + 30))
  until [ "$(screen | grep -cF "手机通讯录管理系统")" -eq 1 ] && ! screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "no fresh menu after 0 (\"$1\" is still there)"
    sleep 0.05
  done
  wait_for "请您选择（1-6)："
  [ "$(screen | grep -cF "请您选择")" -eq 1 ] || fail "more than one menu on the screen"
}

start "$dir/seeded"

wait_for "请您选择（1-6)："
screen | grep -qF "手机通讯录管理系统" || fail "the menu title does not read as Chinese"
screen | grep -qF "3.拨号功能" || fail "the menu lines do not read as Chinese"

tmux -L "$socket" send-keys 3 Enter
wait_for "请输入您需要拨号的用户的姓名："
tmux -L "$socket" send-keys -l "王小明"
tmux -L "$socket" send-keys Enter

# The number grows digit by digit: what shows is always a start of it,
# longer than before, and the screen shows it unfinished at least once. (A
# reader late on a busy machine may miss a digit's half second, so it is
# not asked to see every one.)
number=12300000002
seen=""
unfinished=no
deadline=$((SECONDS + 30))
while [ "$seen" != "$number" ]; do
  [ $SECONDS -lt $deadline ] || fail "the number was not dialed (last seen: $seen)"
  line=$(screen | grep -oE '^1[0-9]*$' | tail -1 || true)
  if [ -n "$line" ] && [ "$line" != "$seen" ]; then
    [ "${number#"$line"}" != "$number" ] || fail "\"$line\" is not the start of $number"
    [ ${#line} -gt ${#seen} ] || fail "went back from \"$seen\" to \"$line\""
    seen=$line
    [ "$seen" = "$number" ] || unfinished=yes
  fi
  sleep 0.02
done
[ $unfinished = yes ] || fail "the number showed whole at once, never digit by digit"
wait_for "按0返回主菜单，按其他任意键退出系统"

zero_gives_a_fresh_menu "$number"

tmux -L "$socket" send-keys 6 Enter
wait_for_last_line 3

# ---- a start that cannot make the book --------------------------------------
mkdir -p "$dir/blocked/a.txt"
start "$dir/blocked"
wait_for "请您选择（1-6)："
[ "$(screen | sed -n 1p)" = "打开文件失败" ] || fail "the start's message is not above the first menu"
screen | sed -n 2p | grep -qF "手机通讯录管理系统" || fail "the menu does not follow the start's message"

tmux -L "$socket" send-keys 1 Enter
wait_for "请选择您需要查看的类别"
tmux -L "$socket" send-keys A Enter
wait_for "按0返回主菜单，按其他任意键退出系统"
zero_gives_a_fresh_menu "打开文件失败"

tmux -L "$socket" send-keys 6 Enter
wait_for_last_line 0
