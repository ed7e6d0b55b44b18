#!/usr/bin/env bash
# Runs every command the README documents on a fresh clone of this repository, with small
# settings, and prints each one's exit status and time: what a new user meets on a machine
# of this kind. It is not part of `make test` (the sanitizer and fuzz builds alone take a
# long while on two cores).
#
# Usage: scripts/check-commands.sh [COMMIT] [WORKDIR]
#   COMMIT   what to clone (default HEAD); WORKDIR where (default a new temporary folder).
# Environment: FUZZ_SECONDS (default 10), DEMO_LIMIT (default 400 cities), COMMANDS to pick
# a subset (default: demo test test-all bench test-sanitize test-python-sanitize fuzz).
set -uo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
commit="${1:-HEAD}"
work="${2:-$(mktemp -d -t tervane-commands.XXXXXX)}"
fuzz_seconds="${FUZZ_SECONDS:-10}"
demo_limit="${DEMO_LIMIT:-400}"
commands="${COMMANDS:-demo test test-all bench test-sanitize test-python-sanitize fuzz}"

clone="$work/tervane"
rm -rf "$clone"
git clone -q "$repo" "$clone" || exit 2
git -C "$clone" checkout -q "$commit" || exit 2
echo "check-commands: $(git -C "$clone" rev-parse --short HEAD) in $clone; logs in $work"

declare -a rows=()
failed=0
for name in $commands; do
    case "$name" in
        demo) cmd=(make demo DEMO_ARGS="--limit $demo_limit") ;;
        fuzz) cmd=(make fuzz FUZZ_SECONDS="$fuzz_seconds") ;;
        *) cmd=(make "$name") ;;
    esac
    log="$work/$name.log"
    start=$(date +%s)
    (cd "$clone" && CI=true "${cmd[@]}" </dev/null >"$log" 2>&1)
    status=$?
    seconds=$(($(date +%s) - start))
    ((status == 0)) || failed=1
    rows+=("$(printf '%-22s %6s %8ss  %s' "$name" "$status" "$seconds" "$log")")
    echo "check-commands: ${cmd[*]} -> exit $status in ${seconds}s"
done

printf '\n%-22s %6s %9s  %s\n' "command" "exit" "time" "log"
printf '%s\n' "${rows[@]}"
exit "$failed"
