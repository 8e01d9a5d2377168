# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# A benchmark behind the kernel, not a test: teskaro-cli flash --yes of the largest image (255
# commands of 64 KiB) to teskaro-simd's drive behind LIO (see lio-lib.sh), against a bare loop of
# the same SG_IO download commands from a small C program (sg-bench), run in turns in the one
# machine, each timed from before its process starts to after it ends. It prints the ratio of
# the flash's mean time to the loop's; only a run that fails fails it, never a slow one.
# Each program runs once untimed before the turns, its times shown apart: the emulator
# translates code the first time it runs, a cost no later run and no real machine pays again.
# The machine's CPU is the test machines' (QEMU's default) unless BenchCpu names another; the
# hash case says which it was. (QEMU 7.2's max offers AVX2 but no SHA instructions, and its
# emulated AVX2 makes the C library's copies, and so the bare loop, slower: no fairer figure.)
# The phases case times the programs that stop after each phase of a flash, in turns, so that
# each phase's cost is one mean less another.
# With BaselineCli=FILE (another build's teskaro-cli, e.g. main's) that one's flash is timed in
# the same turns, beside this build's. After the turns it says what the machine's CPU offers the
# hash, times nettle's SHA-256 alone over the image, and, when the host has strace, traces one
# more flash (not timed with the others) into the phases of its run.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO benchmark: teskaro-cli flash against a bare SG_IO loop, 255 x 64 KiB"
BenchTurns=5
SgBench=${SgBench:-$BuildDir/tests/kernel/sg-bench}
BaselineCli=${BaselineCli:-}
BenchCpu=${BenchCpu:-}
if [ -n "$BenchCpu" ]; then LayoutQemuArgs=(-cpu "$BenchCpu"); fi

layout_images() {
    make_image "$1/BENCH.BIN" TESKARO CDR-S2 2.00 --size $((255 * 65536)) --block-kib 64 \
        --commands 255
    # One command of one block: what a flash costs whatever the image's size.
    make_image "$1/ONE.BIN" TESKARO CDR-S2 2.00 --size 65536 --block-kib 64 --commands 1
    [ -x "$SgBench" ] || fail "no sg-bench at $SgBench: cmake --build $BuildDir --target sg-bench"
    install -m 0755 "$SgBench" "$1/sg-bench"
    local root=$1/../..
    if [ -n "$BaselineCli" ]; then
        [ -x "$BaselineCli" ] || fail "BaselineCli=$BaselineCli is no program"
        copy_program "$root" "$BaselineCli" /bin/teskaro-cli-baseline
    fi
    if command -v strace >/dev/null; then copy_program "$root" "$(command -v strace)" /bin/strace; fi
}

layout_guest_script() {
    lio_guest_prelude
    cat <<GUEST
Turns=$BenchTurns
GUEST
    cat <<'GUEST'
echo 'drive adapter=0 target=1 vendor="TESKARO" product="CDR-S2" revision="1.00" block_kib=64' \
    >/tmp/sets/bench

# bench_turns: the flash, the bare loop and list, in turns; one line of seconds for each turn,
# after a line for the untimed first run of each.
bench_turns() {
    node=/dev/$(ls /sys/class/scsi_device/0:0:1:0/device/scsi_generic)
    flash=$(XDG_STATE_HOME=/tmp/history-bench /case/images/sg-bench time \
        teskaro-cli flash /case/images/BENCH.BIN --yes) || { echo "first run: the flash failed"; return 1; }
    loop=$(/case/images/sg-bench time /case/images/sg-bench loop "$node" \
        /case/images/BENCH.BIN 64 255) || { echo "first run: the bare loop failed"; return 1; }
    list=$(/case/images/sg-bench time teskaro-cli list) || { echo "first run: list failed"; return 1; }
    baseline=
    if [ -x /bin/teskaro-cli-baseline ]; then
        baseline=$(XDG_STATE_HOME=/tmp/history-baseline /case/images/sg-bench time \
            teskaro-cli-baseline flash /case/images/BENCH.BIN --yes) ||
            { echo "first run: the baseline's flash failed"; return 1; }
        baseline=" baseline $baseline"
    fi
    echo "first flash $flash loop $loop list $list$baseline"
    turn=0
    while [ $turn -lt $Turns ]; do
        turn=$((turn + 1))
        flash=$(XDG_STATE_HOME=/tmp/history-bench /case/images/sg-bench time \
            teskaro-cli flash /case/images/BENCH.BIN --yes) || { echo "turn $turn: the flash failed"; return 1; }
        loop=$(/case/images/sg-bench time /case/images/sg-bench loop "$node" \
            /case/images/BENCH.BIN 64 255) || { echo "turn $turn: the bare loop failed"; return 1; }
        list=$(/case/images/sg-bench time teskaro-cli list) || { echo "turn $turn: list failed"; return 1; }
        baseline=
        if [ -x /bin/teskaro-cli-baseline ]; then
            baseline=$(XDG_STATE_HOME=/tmp/history-baseline /case/images/sg-bench time \
                teskaro-cli-baseline flash /case/images/BENCH.BIN --yes) ||
                { echo "turn $turn: the baseline's flash failed"; return 1; }
            baseline=" baseline $baseline"
        fi
        echo "turn $turn flash $flash loop $loop list $list$baseline"
    done
}

# What the emulated CPU offers the hash, and nettle's SHA-256 alone over the image, three times.
hash_alone() {
    grep -m 1 '^model name' /proc/cpuinfo
    for flag in ssse3 sse4_1 avx2 sha_ni; do
        if grep -m 1 '^flags' /proc/cpuinfo | grep -qw $flag; then echo "cpu flag $flag yes"; else echo "cpu flag $flag no"; fi
    done
    for turn in 1 2 3; do
        echo "nettle sha256 $(/case/images/sg-bench sha256 /case/images/BENCH.BIN)"
    done
}

# The flash's phases as the differences between runs that stop after each, or that send one
# command of one block instead of 255: one line of seconds for each turn.
phase_turns() {
    node=/dev/$(ls /sys/class/scsi_device/0:0:1:0/device/scsi_generic)
    turn=0
    while [ $turn -lt $Turns ]; do
        turn=$((turn + 1))
        line="phases $turn"
        # Each run: its name, the history it keeps (list's scan without one to read, and with
        # the benchmark's apart), and its command.
        for run in "version history-none teskaro-cli --version" \
            "list history-none teskaro-cli list" \
            "list-history history-bench teskaro-cli list" \
            "info history-none teskaro-cli info /case/images/BENCH.BIN" \
            "dry-run history-bench teskaro-cli flash /case/images/BENCH.BIN --dry-run" \
            "flash history-bench teskaro-cli flash /case/images/BENCH.BIN --yes" \
            "flash-one history-bench teskaro-cli flash /case/images/ONE.BIN --yes" \
            "read history-none /case/images/sg-bench sha256 /case/images/BENCH.BIN" \
            "loop history-none /case/images/sg-bench loop $node /case/images/BENCH.BIN 64 255" \
            "loop-one history-none /case/images/sg-bench loop $node /case/images/ONE.BIN 64 1"; do
            label=${run%% *}
            rest=${run#* }
            # shellcheck disable=SC2086  # the words of the command, split on purpose
            seconds=$(XDG_STATE_HOME=/tmp/${rest%% *} /case/images/sg-bench time ${rest#* }) ||
                { echo "turn $turn: $label failed"; return 1; }
            line="$line $label $seconds"
        done
        hash=$(/case/images/sg-bench sha256 /case/images/BENCH.BIN | cut -d ' ' -f 1) || return 1
        echo "$line hash $hash"
    done
}

# One more flash under strace, each system call stamped, for the phases of its run; then the
# bare loop under strace too, the same stamping's cost on a run whose time is known.
traced_flash() {
    [ -x /bin/strace ] || { echo "no strace in this machine"; return 0; }
    XDG_STATE_HOME=/tmp/history-bench strace -f -ttt -o /tmp/flash.trace \
        teskaro-cli flash /case/images/BENCH.BIN --yes >/dev/null 2>&1 || return 1
    cat /tmp/flash.trace
    echo "===== the bare loop"
    node=/dev/$(ls /sys/class/scsi_device/0:0:1:0/device/scsi_generic)
    strace -f -ttt -o /tmp/loop.trace /case/images/sg-bench loop "$node" /case/images/BENCH.BIN \
        64 255 || return 1
    cat /tmp/loop.trace
}

load_module sg
load_module sr_mod
load_module target_core_user
load_module tcm_loop
run_case backstore -- make_backstore
# No trace: the drive does the same work for both, and as little as it can.
run_case simd-start -- start_simd /tmp/sets/bench /tmp/state ''
run_case link -- link_lun
wait_for_scsi_devices 1
set_node_groups
run_case devices -- describe_devices
run_case bench -- bench_turns
run_case hash -- hash_alone
run_case phases -- phase_turns
run_case trace -- traced_flash
GUEST
    lio_guest_stop
}

layout_check() {
    lio_check_setup 0
    expect_rc bench 0
    case_ran bench || return 0
    local summary
    summary=$(awk '$1 == "turn" { n++; flash += $4; loop += $6; list += $8; if ($9 == "baseline") { b++; base += $10 } }
        END { if (n) printf "%d turns: flash %.3f s, bare SG_IO loop %.3f s, list %.3f s; flash / loop = %.2f", n, flash / n, loop / n, list / n, flash / loop
              if (n && b == n) printf "; baseline flash %.3f s, baseline / loop = %.2f", base / n, base / loop }' \
        "$(case_file bench stdout)")
    local first
    first=$(awk '$1 == "first" { printf "untimed first runs: flash %.3f s, bare SG_IO loop %.3f s, list %.3f s", $3, $5, $7
        if ($8 == "baseline") printf ", baseline flash %.3f s", $9 }' "$(case_file bench stdout)")
    [ -z "$first" ] || echo "kernel benchmark: $first"
    if [ -n "$summary" ]; then
        expect_pass bench "$summary"
        echo "kernel benchmark: $summary"
    else
        expect_failure bench "no timings in its output:"
        show_stream bench stdout
    fi
    expect_rc hash 0
    if case_ran hash; then
        echo "kernel benchmark: the machine's CPU and the hash alone:"
        show_stream hash stdout
    fi
    expect_rc phases 0
    if case_ran phases; then
        # Medians, not means: one turn slowed by the host's other work moves a mean far.
        awk '$1 == "phases" { n++; for (i = 3; i < NF; i += 2) { v[$i, n] = $(i + 1); keys[$i] = 1 } }
            END { if (!n) exit
                for (k in keys) {
                    for (i = 1; i <= n; i++) {
                        x = v[k, i]
                        for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]
                        a[j + 1] = x
                    }
                    m[k] = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
                }
                printf "kernel benchmark: phases, medians of %d turns (s):\n", n
                printf "  start, loading and exit (--version)                  %.3f\n", m["version"]
                printf "  the scan (list less --version)                       %.3f\n", m["list"] - m["version"]
                printf "  list with the history of the runs so far, beyond it  %.3f\n", m["list-history"] - m["list"]
                printf "  reading the image (info less --version)              %.3f\n", m["info"] - m["version"]
                printf "  nettle SHA-256 alone over the image                  %.3f\n", m["hash"]
                printf "  flash --dry-run (start, read, hash, scan, exit)      %.3f\n", m["dry-run"]
                printf "  flash of one block (all a flash costs but the size)  %.3f\n", m["flash-one"]
                printf "    of it beyond start, scan and exit                  %.3f\n", m["flash-one"] - m["list"]
                b = m["flash"] - m["flash-one"] - (m["info"] - m["version"]) - m["hash"]
                printf "  254 more blocks in the flash (less read and hash)    %.3f  (%.2f ms a block)\n", b, b / 254 * 1000
                r = m["read"] - m["hash"]
                l = m["loop"] - m["loop-one"] - r
                printf "  the bare loop: 255 blocks %.3f, one block %.3f, its start and read %.3f\n", m["loop"], m["loop-one"], r
                printf "  254 more blocks in the bare loop (less its read)     %.3f  (%.2f ms a block)\n", l, l / 254 * 1000
                printf "  flash                                                %.3f\n", m["flash"] }' \
            "$(case_file phases stdout)"
    fi
    expect_rc trace 0
    case_ran trace && trace_phases "$(case_file trace stdout)"
}

# The traced flash's phases, from the system calls that begin each: strace makes each call far
# dearer, so only their shares of the traced run, not their seconds, stand for the real run.
trace_phases() {
    grep -q 'execve("/bin/teskaro-cli"' "$1" || return 0
    awk '/^===== the bare loop/ { exit }
        { t = $2 }
        NR == 1 { t0 = t }
        !img && /openat\(AT_FDCWD, "\/case\/images\/BENCH.BIN"/ { img = t }
        img && !scan && prev && t - prev > gap { gap = t - prev; hashFrom = prev; hashTo = t }
        !scan && /openat\(AT_FDCWD, "\/sys\/class\/scsi_device"/ { scan = t }
        scan && !question && /write\(1, "writing/ { question = t }
        question && !history && /history/ { history = t }
        history && !hold && /O_EXCL/ { hold = t }
        /SG_IO/ && /TO_DEV/ { if (!first) first = t; last = t }
        last && /DOWNLOAD OK/ { ok = t; final = last }
        { prev = t; end = t }
        END {
            if (!ok) { print "kernel benchmark: the traced flash has no DOWNLOAD OK"; exit }
            total = end - t0
            printf "kernel benchmark: the traced flash, %.0f ms under strace, by phase (shares):\n", total * 1000
            n = split("start and loading|reading the image|SHA-256 (no system call)|to the scan|the scan, to the question|logind inhibitor|history opened, first rows|holding the drive, re-check|254 block commands|final command, to DOWNLOAD OK|history end and exit", name, "|")
            at[1] = t0; at[2] = img; at[3] = hashFrom; at[4] = hashTo; at[5] = scan; at[6] = question
            at[7] = history; at[8] = hold; at[9] = first; at[10] = final; at[11] = ok; at[12] = end
            for (i = 1; i <= n; i++)
                printf "  %-32s %5.1f %%\n", name[i], 100 * (at[i + 1] - at[i]) / total }' "$1"
}
