#!/usr/bin/env bash
# scripts/fuzz-slow-units with stand-in fuzzers for the flagged input: one that only waits, as
# an input does on a busy machine, passes; one that spends twice the limit in processor time fails, and
# so does one that fails on replay; no flagged input passes.
#   slow_units_test.sh JUDGE
set -u
judge=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/none" "$dir/findings"
: >"$dir/findings/slow-unit-0123"

printf '#!/usr/bin/env bash\nsleep 1.5\n' >"$dir/waits"
# Spins until it has used 0.5 s of processor time, however long that takes on the machine.
cat >"$dir/spins" <<'SPIN'
#!/usr/bin/env bash
ticks=$(getconf CLK_TCK)
while :; do
  read -ra stat </proc/$$/stat
  (( stat[13] + stat[14] >= ticks / 2 )) && exit 0
done
SPIN
printf '#!/usr/bin/env bash\nexit 1\n' >"$dir/fails"
chmod +x "$dir/waits" "$dir/spins" "$dir/fails"

failures=0
expect() {
  local want=$1 what=$2 got=0
  shift 2
  "$judge" "$@" 0.25 || got=$?
  if [[ $got != "$want" ]]; then
    echo "FAILED: $what: exit $got, expected $want"
    failures=$((failures + 1))
  fi
}
expect 0 "an input that only waits" "$dir/waits" "$dir/findings"
expect 1 "an input that spends processor time" "$dir/spins" "$dir/findings"
expect 1 "an input that fails on replay" "$dir/fails" "$dir/findings"
expect 0 "no flagged input" "$dir/spins" "$dir/none"
exit $((failures > 0))
