# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# A benchmark behind the kernel, not a test: teskaro-cli flash --yes of the largest image (255
# commands of 64 KiB) to teskaro-simd's drive behind LIO (see lio-lib.sh), against a bare loop of
# the same SG_IO download commands from a small C program (sg-bench), run in turns in the one
# machine, each timed from before its process starts to after it ends. It prints the ratio of
# the flash's mean time to the loop's; only a run that fails fails it, never a slow one.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO benchmark: teskaro-cli flash against a bare SG_IO loop, 255 x 64 KiB"
BenchTurns=5
SgBench=${SgBench:-$BuildDir/tests/kernel/sg-bench}

layout_images() {
    make_image "$1/BENCH.BIN" TESKARO CDR-S2 2.00 --size $((255 * 65536)) --block-kib 64 \
        --commands 255
    [ -x "$SgBench" ] || fail "no sg-bench at $SgBench: cmake --build $BuildDir --target sg-bench"
    install -m 0755 "$SgBench" "$1/sg-bench"
}

layout_guest_script() {
    lio_guest_prelude
    cat <<GUEST
Turns=$BenchTurns
GUEST
    cat <<'GUEST'
echo 'drive adapter=0 target=1 vendor="TESKARO" product="CDR-S2" revision="1.00" block_kib=64' \
    >/tmp/sets/bench

# bench_turns: the flash, the bare loop and list, in turns; one line of seconds for each turn.
bench_turns() {
    node=/dev/$(ls /sys/class/scsi_device/0:0:1:0/device/scsi_generic)
    turn=0
    while [ $turn -lt $Turns ]; do
        turn=$((turn + 1))
        flash=$(XDG_STATE_HOME=/tmp/history-bench /case/images/sg-bench time \
            teskaro-cli flash /case/images/BENCH.BIN --yes) || { echo "turn $turn: the flash failed"; return 1; }
        loop=$(/case/images/sg-bench time /case/images/sg-bench loop "$node" \
            /case/images/BENCH.BIN 64 255) || { echo "turn $turn: the bare loop failed"; return 1; }
        list=$(/case/images/sg-bench time teskaro-cli list) || { echo "turn $turn: list failed"; return 1; }
        echo "turn $turn flash $flash loop $loop list $list"
    done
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
GUEST
    lio_guest_stop
}

layout_check() {
    lio_check_setup 0
    expect_rc bench 0
    case_ran bench || return 0
    local summary
    summary=$(awk '$1 == "turn" { n++; flash += $4; loop += $6; list += $8 }
        END { if (n) printf "%d turns: flash %.3f s, bare SG_IO loop %.3f s, list %.3f s; flash / loop = %.2f", n, flash / n, loop / n, list / n, flash / loop }' \
        "$(case_file bench stdout)")
    if [ -n "$summary" ]; then
        expect_pass bench "$summary"
        echo "kernel benchmark: $summary"
    else
        expect_failure bench "no timings in its output:"
        show_stream bench stdout
    fi
}
