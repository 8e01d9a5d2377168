# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# LIO (see lio-lib.sh): a drive slow enough for the kernel to poll it during a flash, and a
# second writer, with everything a simulated drive's lock could rest on taken away, while the
# first holds the drive.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1: polled, second writer"

layout_guest_script() {
    lio_guest_prelude
    lio_guest_start
    cat <<'GUEST'
# The slow drive at its place, polled by the kernel every 2 s before and during a flash.
run_case swap-slow -- swap_back /tmp/sets/slow /tmp/state-poll /tmp/poll.trace
run_case poll-flash -- poll_during_flash
# A second writer, in another network namespace and with the drive's state files deleted, while
# the first holds the drive.
run_case swap-second-writer -- restart_simd /tmp/sets/slow /tmp/state-second /tmp/second.trace
run_case second-writer-flash -- flash_and_then second_writer_elsewhere /tmp/second.trace
run_case second-writer -- replay_second
GUEST
    lio_guest_stop poll second-writer=second
}

layout_check() {
    local node
    node=$(node_of 0:0:1:0)
    lio_check_setup 0 swap-second-writer

    # Polled every 2 s by the kernel, the drive receives nothing but the download's commands
    # between the first and the last of them: the block node is held.
    expect_rc swap-slow 0
    expect_rc poll-flash 0
    expect_line poll-flash stdout 'DOWNLOAD OK' "DOWNLOAD OK"
    expect_polled_only_outside poll-trace

    # The second writer, its drive's state files gone and in a network namespace of its own, is
    # refused with nothing sent; the first writes its image whole.
    expect_rc second-writer-flash 0
    expect_line second-writer-flash stdout 'DOWNLOAD OK' "that the first writer's download succeeded"
    expect_rc second-writer 1
    expect_line second-writer stderr "another program is using $node: nothing was sent" \
        "that the second writer found the drive held, with the node"
    expect_downloads second-writer-trace "$LioCommands" 1
}
