# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# LIO (see lio-lib.sh): a drive slow enough for the kernel to poll it before and during a flash.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1: polled"

layout_guest_script() {
    lio_guest_prelude
    lio_guest_start
    cat <<'GUEST'
# The slow drive at its place, polled by the kernel every 2 s before and during a flash.
run_case swap-slow -- swap_back /tmp/sets/slow /tmp/state-poll /tmp/poll.trace
run_case poll-flash -- poll_during_flash
GUEST
    lio_guest_stop poll
}

layout_check() {
    lio_check_setup 0

    # Polled every 2 s by the kernel, the drive receives nothing but the download's commands
    # between the first and the last of them: the block node is held.
    expect_rc swap-slow 0
    expect_rc poll-flash 0
    expect_line poll-flash stdout 'DOWNLOAD OK' "DOWNLOAD OK"
    expect_polled_only_outside poll-trace
}
