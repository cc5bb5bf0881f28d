# Shell functions for tests that act on a sweep or merge under way at a
# moment they choose, never after a sleep: once the program has written what
# the test waits for, the test stops it (SIGSTOP), checks what it has done so
# far, acts while it cannot go on (a signal, a kill, another program), and
# continues it (SIGCONT). Sourced by the tests' scripts.
#
#   stop_when PID TEST...   waits until the command TEST... succeeds, then
#                           stops PID (exit 80 if PID ends first)
#   running OUT             the manifest in OUT says running (exit 81 if not)
#   last_run OUT            the last run in OUT's partial table (-1: none yet)
#   leaves_runs OUT RUNS THREADS
#                           a signal to the stopped sweep in OUT, of RUNS runs
#                           on THREADS threads, leaves runs not run (exit 82
#                           if not): no run begins after it, and those under
#                           way are those it has begun (written or in
#                           .runs-under-way), at most one a thread that is
#                           taking its next run, and one the table may not
#                           show yet (rows on their way to the file).

ended() {
    local state
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}

stop_when() {
    local pid=$1
    shift
    until "$@"; do
        if ended "$pid"; then
            echo "stop_when: process $pid ended before this held: $*" >&2
            exit 80
        fi
        sleep 0.01
    done
    kill -STOP "$pid" 2>/dev/null && return 0
    echo "stop_when: process $pid ended before it could be stopped" >&2
    exit 80
}

running() {
    grep -q '"status": "running"' "$1/manifest.json" 2>/dev/null && return 0
    echo "running: the manifest in $1 does not say running: it ended before it was stopped" >&2
    exit 81
}

last_run() {
    local line
    line=$(tail -n 1 "$1/runs.csv.partial" 2>/dev/null)
    line=${line%%,*}
    case $line in
        '' | *[!0-9]*) echo -1 ;;
        *) echo "$line" ;;
    esac
}

leaves_runs() {
    local begun
    begun=$(($(last_run "$1") + 1 + $(ls "$1/.runs-under-way" 2>/dev/null | wc -l)))
    [ $((begun + $3 + 1)) -lt "$2" ] && return 0
    echo "leaves_runs: the sweep in $1 had begun $begun of its $2 runs on $3 threads when it was stopped" >&2
    exit 82
}
