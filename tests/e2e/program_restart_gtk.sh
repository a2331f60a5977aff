#!/usr/bin/env bash
# Real windows (run on an X server of its own): a page's restart runs the exit path of the first process,
# then a new process of the same program with the same arguments follows it.
set -u
exe=$1
dir=$(mktemp -d)
marker=$dir/runs
export WEBKIT_DISABLE_COMPOSITING_MODE=1
cleanup() {
  # The second process is no child of ours: end it by the id it wrote, if it still runs.
  for p in $(awk '$1 == "start" { print $2 }' "$marker" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
"$exe" "$marker" "an argument with spaces" --hidden
code=$?
[ "$code" -eq 0 ] || { echo "the first process ended with code $code"; cat "$marker"; exit 1; }
# Wait (bounded) until the second process has ended as well.
for _ in $(seq 1 3000); do
  [ "$(grep -c '^exit' "$marker")" -ge 2 ] && break
  sleep 0.01
done
mapfile -t lines <"$marker"
[ "${#lines[@]}" -eq 4 ] || { echo "expected 4 lines:"; cat "$marker"; exit 1; }
IFS=$'\t' read -r -a first <<<"${lines[0]}"
IFS=$'\t' read -r -a second <<<"${lines[2]}"
pid1=${first[0]#start }
pid2=${second[0]#start }
[ "${lines[1]}" = "exit $pid1" ] || { echo "the first process did not run its exit path first:"; cat "$marker"; exit 1; }
[ "$pid1" != "$pid2" ] || { echo "no new process"; exit 1; }
[ "${first[*]:1}" = "${second[*]:1}" ] || { echo "other arguments:"; cat "$marker"; exit 1; }
[ "${#first[@]}" -eq 4 ] || { echo "arguments lost:"; cat "$marker"; exit 1; }
[ "${lines[3]}" = "exit $pid2" ] || { echo "the second process did not end cleanly:"; cat "$marker"; exit 1; }
echo "restarted as a new process with the same arguments after the exit path"
