# Sourced by the test scripts: count_line LOG NAME adds the counts of LOG's last
# "NAME: N passed, N failed" line to $passed and $failed; a log without one counts as one failure.
# Needs pipefail, so that a missing line fails the grep pipeline.
count_line() {
  local line p f
  if line=$(grep -E "^$2: [0-9]+ passed, [0-9]+ failed$" "$1" | tail -n1); then
    read -r p f < <(sed -E "s/^$2: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/" <<<"$line")
    passed=$((passed + p)); failed=$((failed + f))
  else
    failed=$((failed + 1))
  fi
}
