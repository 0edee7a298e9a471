# Shared by the host's shell tests (sourced): re-running under Xvfb, removing a work folder and
# killing a started program with its helper processes.

# run_in_xvfb MARKER SCRIPT ARGS...: unless MARKER is set, re-runs SCRIPT under a new Xvfb
# display with MARKER set (so it does not wrap itself twice).
run_in_xvfb() {
  local marker=$1; shift
  if [ -z "${!marker:-}" ]; then
    export "$marker"=1
    exec xvfb-run -a -s "-screen 0 1920x1200x24" "$@"
  fi
}

# remove_work DIR: the web view's helper processes may still be writing caches for a moment
# after the host ends, so removal is retried briefly.
remove_work() {
  for _ in 1 2 3 4 5; do rm -rf "$1" 2>/dev/null && break; sleep 0.5; done
  return 0
}

# kill_all PID: kills a started program with its helper processes at once (left alone, an
# orphaned web process would go on writing into the profile while the program starts again),
# and waits until they are gone: the profile lock is free only once the program has really ended.
kill_all() {
  local pids
  pids="$1 $(pgrep -P "$1" | tr '\n' ' ' || true)"
  # shellcheck disable=SC2086
  kill -KILL $pids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for _ in $(seq 1 100); do
    ps -o pid= -p "$(tr -s ' ' ',' <<<"${pids% }")" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
}
