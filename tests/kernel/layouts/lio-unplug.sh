# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# LIO (see lio-lib.sh): the drive taken away during a flash, and a flash into a full pipe nobody
# reads.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1: unplugged, full pipe"

layout_guest_script() {
    lio_guest_prelude
    lio_guest_start
    cat <<'GUEST'
# The LUN taken away after the third download command.
run_case swap-unplug -- restart_simd /tmp/sets/slow /tmp/state-unplug /tmp/unplug.trace
run_case unplug-flash -- flash_and_then unlink_lun /tmp/unplug.trace
run_case unplug-history -- env XDG_STATE_HOME=/tmp/history-unlink_lun teskaro-cli history --json
run_case unplug-relink -- relink_lun
# A fresh drive flashed into a full pipe nobody reads.
run_case swap-full-pipe -- restart_simd /tmp/sets/good /tmp/state-full /tmp/full.trace
run_case full-pipe-flash -- flash_into_full_pipe
run_case full-pipe-history -- env XDG_STATE_HOME=/tmp/history-full teskaro-cli history --json
GUEST
    lio_guest_stop unplug full-pipe=full
}

layout_check() {
    local node
    node=$(node_of 0:0:1:0)
    lio_check_setup 0 swap-unplug

    # The LUN taken away after the third download command: exit 2 at once, no final command, and
    # the history says how far it went.
    expect_rc unplug-flash 2
    expect_line unplug-flash stderr "SG_IO on $node failed: No such device" \
        "that the drive went away, with the node"
    expect_line unplug-flash stdout '^the flash ended [0-4] s after unlink_lun$' \
        "that the flash ended within 4 s of the drive going"
    expect_count "final commands to the unplugged drive" "$(case_file unplug-trace stdout)" \
        '"cdb":"ff0001000040' 0
    expect_line unplug-history stdout '"outcome":"command-failed"' \
        "that the attempt is recorded as failed at a command"
    expect_rc unplug-relink 0

    # Into a full pipe nobody reads: every command sent, the flash ended within its 5 s for the
    # reader (and the time the download took) with 5, and the history tells of a download done.
    expect_rc swap-full-pipe 0
    expect_rc full-pipe-flash 5
    expect_line full-pipe-flash stdout '^the flash ended after [0-9] s$' \
        "that the flash ended within 10 s although nobody read its output"
    expect_downloads full-pipe-trace "$LioCommands" 1
    expect_line full-pipe-history stdout '"outcome":"done"' "the attempt recorded as done"
}
