# Starting and stopping the real program in browser mode for the benchmarks
# that drive it over its IPC WebSocket. Source it; it defines functions only.
#
#   start_program DIR   starts $QUORSQL_BUILD_DIR/src/app/quorsql with its app
#       data in DIR/data; sets program_pid and program_address (the address
#       it printed, with its token); fails when it does not start.
#   stop_program        stops it (SIGTERM) and waits for it.
#   program_peak_kb     the program's peak RSS so far (VmHWM, kB).
#   program_rss_kb      its RSS now (VmRSS, kB).

program_pid=""
program_address=""

start_program() {
  local dir=$1 _
  mkdir -p -m 700 "$dir/data"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$dir/data" QUORSQL_SHELL=browser \
    "$QUORSQL_BUILD_DIR/src/app/quorsql" >"$dir/program.out" 2>"$dir/program.err" &
  program_pid=$!
  program_address=""
  for _ in $(seq 1 300); do
    program_address="$(grep -o 'http://127\.0\.0\.1:[0-9]*/#token=[0-9a-f]*' "$dir/program.out" 2>/dev/null | head -n1 || true)"
    [ -n "$program_address" ] && return 0
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "[bench] the program did not start:" >&2
  cat "$dir/program.err" >&2
  return 1
}

stop_program() {
  if [ -n "$program_pid" ]; then
    kill -TERM "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
  fi
}

program_peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$program_pid/status"; }
program_rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status"; }
