# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# LIO (see lio-lib.sh): the drive falling silent during a flash until the target gives up on its
# command.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1: silent drive"

layout_guest_script() {
    lio_guest_prelude
    lio_guest_start
    cat <<'GUEST'
# The drive silent after its third download command, the target's command timeout at 5 s.
run_case swap-silent -- restart_simd /tmp/sets/slow /tmp/state-silent /tmp/silent.trace
run_case silent-timeout -- set_command_timeout 5
run_case silent-flash -- flash_and_then stop_answering /tmp/silent.trace
run_case silent-resume -- kill -CONT "$SimdPid"
GUEST
    lio_guest_stop silent
}

layout_check() {
    local node
    node=$(node_of 0:0:1:0)
    lio_check_setup 0 swap-silent

    # Silent after its third download command: the target's 5 s timeout ends the flash, exit 2.
    expect_rc silent-timeout 0
    expect_rc silent-flash 2
    expect_line silent-flash stdout '^the flash ended ([3-9]|1[0-9]) s after stop_answering$' \
        "that the flash ended within 20 s of the drive falling silent (the target gives up at 5 s)"
    expect_line silent-flash stderr \
        "check condition on $node: Not Ready, Logical unit communication failure" \
        "the target's sense for a command it gave up on, with the node"
    expect_count "final commands to the silent drive" "$(case_file silent-trace stdout)" \
        '"cdb":"ff0001000040' 0
}
