#!/usr/bin/env bash
# CPU of the desktop window left alone. First the real app on its first screen: starts a private Xvfb,
# runs rewards-app on it with software OpenGL, waits for the first screen to settle, then reads the
# process's CPU time from /proc/<pid>/stat over a measuring window and prints it as a share of one core.
# Then every game screen (the wheel, High-Low, powerups, referrals, cashout), through the screen bench of
# the same build tree (bench_desktop_idle: the app's screens on fakes, as the player who signed in sees
# them), once they have been left alone past the time after which decorations rest.
#
#   bench/desktop/idle-cpu.sh build/release/programs/rewards-app/rewards-app [seconds]
set -euo pipefail

app=${1:?path to rewards-app}
seconds=${2:-10}
display=":$((300 + $$ % 300))"
data=$(mktemp -d)
Xvfb "$display" -screen 0 1200x2000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app_pid=""
cleanup() {
    [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$data"
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break; sleep 0.05; done

DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 "$app" --desktop --data-dir "$data" </dev/null >/dev/null 2>&1 &
app_pid=$!
sleep 7  # start-up, the backend, the first screen and the idle time

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
start=$(ticks)
sleep "$seconds"
end=$(ticks)
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "%-20s %5.1f%% of a core over %d s (the app)\n", "first screen", 100 * t / hz / s, s }'

screens="$(dirname "$app")/../../bench/desktop/bench_desktop_idle"
if [[ -x "$screens" ]]; then
    "$screens" "$seconds"
else
    echo "(no $screens: build the bench_desktop_idle target for the game screens)"
fi
