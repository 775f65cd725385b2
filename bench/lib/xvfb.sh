# Sourced by the benchmark scripts. start_xvfb starts an Xvfb display of the run's own
# (1920x1080), sets xvfb to its process id for the caller's clean-up and exports DISPLAY.
start_xvfb() {
  local fd display
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  read -r -u "$fd" display
  exec {fd}<&-
  export DISPLAY=":$display" NO_AT_BRIDGE=1
}
