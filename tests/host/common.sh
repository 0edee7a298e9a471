# Shared by the host's shell tests (sourced): re-running under Xvfb and removing a work folder.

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
