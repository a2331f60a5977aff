# Steps shared by the end-to-end shell tests (sourced).

# Polls (bounded, generously) until the command succeeds.
wait_for() {
  for _ in $(seq 1 3000); do
    "$@" && return 0
    sleep 0.01
  done
  return 1
}

# The X windows on screen now, one id a line.
shown_windows() {
  for id in $(xwininfo -root -children 2>/dev/null | awk '$1 ~ /^0x/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q "Map State: IsViewable" && echo "$id"
  done
}
