# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# LIO (see lio-lib.sh): a second writer, with everything a simulated drive's lock could rest on
# taken away, while the first holds the slow drive.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1: second writer"

layout_guest_script() {
    lio_guest_prelude
    lio_guest_start
    cat <<'GUEST'
# A second writer, in another network namespace and with the drive's state files deleted, while
# the first holds the drive.
run_case swap-second-writer -- restart_simd /tmp/sets/slow /tmp/state-second /tmp/second.trace
run_case second-writer-flash -- flash_and_then second_writer_elsewhere /tmp/second.trace
run_case second-writer -- replay_second
GUEST
    lio_guest_stop second-writer=second
}

layout_check() {
    local node
    node=$(node_of 0:0:1:0)
    lio_check_setup 0 swap-second-writer

    # The second writer, its drive's state files gone and in a network namespace of its own, is
    # refused with nothing sent; the first writes its image whole.
    expect_rc second-writer-flash 0
    expect_line second-writer-flash stdout 'DOWNLOAD OK' "that the first writer's download succeeded"
    expect_rc second-writer 1
    expect_line second-writer stderr "another program is using $node: nothing was sent" \
        "that the second writer found the drive held, with the node"
    expect_downloads second-writer-trace "$LioCommands" 1
}
