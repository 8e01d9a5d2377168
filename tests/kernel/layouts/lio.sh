# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# LIO (see lio-lib.sh): the drive as the kernel sees it, a good flash, a power cycle, drives that
# fail the third or the final command or can't keep the image, and flashes recorded (a success, a
# refusal, a CHECK CONDITION, a final command the target gave up on) and replayed on the host.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1: flashes"

layout_guest_script() {
    lio_guest_prelude
    lio_guest_start
    cat <<'GUEST'
run_case sr-block -- ls /sys/class/scsi_device/0:0:1:0/device/block
run_case list-json -- teskaro-cli list --json
run_case flash -- teskaro-cli flash /case/images/CDR-S2.BIN --yes
# A power cycle: the drive comes back on its kept state.
run_case power-cycle -- restart_simd /tmp/sets/good /tmp/state /tmp/after.trace
run_case list-after-power-cycle -- teskaro-cli list --json
# Another drive in the same place, fresh from the factory, that fails its third download command.
run_case swap-fail-third -- restart_simd /tmp/sets/fail-third /tmp/state-fail-third \
    /tmp/fail-third.trace
run_case flash-fails-third -- teskaro-cli flash /case/images/CDR-S2.BIN --yes
run_case swap-fail-final -- restart_simd /tmp/sets/fail-final /tmp/state-fail-final \
    /tmp/fail-final.trace
run_case flash-fails-final -- teskaro-cli flash /case/images/CDR-S2.BIN --yes
# A drive that can't keep the image it programs.
run_case swap-cant-keep -- restart_simd_unable_to_keep /tmp/sets/good /tmp/state-cant-keep \
    /tmp/cant-keep.trace
run_case flash-cant-keep -- teskaro-cli flash /case/images/CDR-S2.BIN --yes
run_case list-cant-keep -- teskaro-cli list --json
# A flash of another fresh drive, recorded; the host replays the recording without a kernel.
run_case swap-record -- restart_simd /tmp/sets/good /tmp/state-record /tmp/record.trace
run_case record-flash -- record_flash
run_case record-file -- cat /tmp/recorded.jsonl
# Recorded too: a flash refused for another model's image, one whose third download command fails
# with a CHECK CONDITION, and one whose final command takes longer than the target waits.
run_case record-refusal-flash -- record_flash refusal CDR-X9.BIN
run_case record-refusal-file -- cat /tmp/recorded-refusal.jsonl
run_case swap-record-fail-third -- restart_simd /tmp/sets/fail-third /tmp/state-record-fail \
    /tmp/record-fail.trace
run_case record-fail-third-flash -- record_flash fail-third
run_case record-fail-third-file -- cat /tmp/recorded-fail-third.jsonl
run_case swap-final-too-long -- restart_simd /tmp/sets/final-too-long /tmp/state-final-long \
    /tmp/final-long.trace
run_case final-timeout -- set_command_timeout 5
run_case record-final-timeout-flash -- record_flash final-timeout
run_case record-final-timeout-file -- cat /tmp/recorded-final-timeout.jsonl
GUEST
    lio_guest_stop flash after fail-third fail-final
}

layout_check() {
    local node failed_sense=700005000000000a00000000260000000000
    local decoded='illegal request, invalid field in parameter list'
    node=$(node_of 0:0:1:0)
    # The two failed commands, the image not kept with the medium error it gave, and why.
    # The third command's sense once more, for the recorded flash that fails there.
    lio_check_setup 5 power-cycle swap-fail-third swap-fail-final swap-cant-keep swap-record \
        swap-record-fail-third swap-final-too-long final-timeout
    make_image "$ResultsDir/CDR-X9.BIN" TESKARO CDR-X9 2.00 "${LioImageOptions[@]}"

    # The midlayer took teskaro-simd's INQUIRY data: a CD-ROM drive, which sr and sg took on.
    expect_line devices stdout '^0:0:1:0 /dev/sg[0-9]+ 5 TESKARO +CDR-S2 +1\.00 *$' \
        "a CD-ROM drive with teskaro-simd's strings and an sg node at 0:0:1:0"
    expect_exact sr-block stdout sr0
    expect_rc list-json 0
    # The drive's serial number, asked through the kernel's sg node as from any drive.
    expect_exact list-json stdout \
        "$(drives_json "$(drive_json 0 0 1 TESKARO CDR-S2 1.00 TSK-LIO-0001)")"

    expect_rc flash 0
    expect_line flash stdout 'DOWNLOAD OK' "DOWNLOAD OK"
    expect_rc record-flash 0
    expect_line record-file stdout '"transport":"scsi"' "a recording of the real drive path"
    expect_line record-file stdout '"cdb":"ff0001000040' "the final command in the recording"
    expect_replay record-flash record-file
    # The other recordings of the library: each replays on the host as the kernel's run ended.
    expect_rc record-refusal-flash 1
    expect_line record-refusal-flash stderr 'no listed drive is a "TESKARO CDR-X9"' \
        "the refusal of another model's image"
    expect_count "download commands in the refusal's recording" \
        "$(case_file record-refusal-file stdout)" '"cdb":"ff' 0
    expect_replay record-refusal-flash record-refusal-file CDR-X9.BIN
    expect_rc record-fail-third-flash 2
    expect_line record-fail-third-flash stderr "check condition on $node: $decoded" \
        "the drive's sense for its third download command, with the node"
    expect_line record-fail-third-file stdout "\"sense_raw\":\"$failed_sense\"" \
        "the drive's raw sense in the recording"
    expect_replay record-fail-third-flash record-fail-third-file
    expect_rc record-final-timeout-flash 3
    expect_line record-final-timeout-flash stderr \
        "check condition on $node: Not Ready, Logical unit communication failure" \
        "the target's sense for the final command it gave up on, with the node"
    expect_line record-final-timeout-file stdout '"cdb":"ff0001000040.*"status":4' \
        "the final command in the recording, answered with a CHECK CONDITION"
    expect_replay record-final-timeout-flash record-final-timeout-file
    expect_downloads flash-trace "$LioCommands" 1
    # The drive runs 2.00 after its power cycle, but the machine has not booted since (its boot
    # id is the kernel's): the download stays pending.
    expect_line list-after-power-cycle stdout \
        '^\{"version":1,"drives":\[\{"index":0,"adapter":0,"target":1,.*"revision":"2\.00",.*"serial":"TSK-LIO-0001","activation":"pending","activation_changed_at":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z"\}\]\}$' \
        "the drive at 2.00 with its serial, its download pending in this boot"
    expect_count "download commands after the power cycle" "$(case_file after-trace stdout)" \
        '"cdb":"ff' 0

    # The drive fails its third command: the sense teskaro-simd sent back is the one on stderr.
    expect_rc flash-fails-third 2
    expect_line flash-fails-third stderr "check condition on $node: $decoded" \
        "the drive's sense, decoded, with the node"
    expect_line simd-log stdout \
        "^teskaro-simd: command ff00010000ff000000000000: drive status 4, CHECK CONDITION with sense $failed_sense$" \
        "that teskaro-simd sent that sense for the third command"
    expect_downloads fail-third-trace 3 4

    expect_rc flash-fails-final 3
    expect_line flash-fails-final stderr "check condition on $node: $decoded" \
        "the drive's sense, decoded, with the node"
    expect_line simd-log stdout \
        "^teskaro-simd: command ff0001000040000000000000: drive status 4, CHECK CONDITION with sense $failed_sense$" \
        "that teskaro-simd sent that sense for the final command"
    expect_downloads fail-final-trace "$LioCommands" 4

    # A drive that could not keep the image fails the final command with a medium error, as a
    # drive whose flash write failed, and still runs the firmware it had.
    expect_rc flash-cant-keep 3
    expect_line flash-cant-keep stderr "check condition on $node: medium error, write error" \
        "the drive's medium error, decoded, with the node"
    expect_line simd-log stdout \
        "^teskaro-simd: command ff0001000040000000000000: drive status 4, CHECK CONDITION with sense 700003000000000a000000000c0000000000$" \
        "that teskaro-simd sent a medium error for the final command it could not keep"
    # Its last download failed: it has no activation.
    expect_exact list-cant-keep stdout \
        "$(drives_json "$(drive_json 0 0 1 TESKARO CDR-S2 1.00 TSK-LIO-0001 |
            sed 's/}$/,"activation":null,"activation_changed_at":null}/')")"
    expect_line simd-log stdout \
        "^teskaro-simd: simulated drives: can't rename /tmp/state-cant-keep/drive-a0-t1\\.bin\\.[A-Za-z0-9]+ to /tmp/state-cant-keep/drive-a0-t1\\.bin: Is a directory; firmware not kept$" \
        "that teskaro-simd said why the drive could not keep the image"
}
