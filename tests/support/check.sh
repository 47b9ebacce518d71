# Sourced by the shell tests that run a program (most under the virtual-board
# launcher) and match what it prints. Counts the failures in $failures; a
# test ends with [ "$failures" -eq 0 ].
#   fail <message>
#   check <description> <status> <expected status> <output> <pattern>...
#     the status must be the expected one and each extended regular
#     expression must match a line of the output, which is printed after.
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

check() {
    local what=$1 status=$2 want=$3 out=$4
    shift 4
    [ "$status" -eq "$want" ] || fail "$what: exit status $status, expected $want"
    for pattern in "$@"; do
        grep -Eq -- "$pattern" <<<"$out" || fail "$what: no line matches '$pattern'"
    done
    printf '%s\n' "--- $what" "$out"
}
