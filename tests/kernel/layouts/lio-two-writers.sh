# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# LIO (see lio-lib.sh): two flashes of the one drive at once, then another device at the drive's
# address while a flash asks its question: another model, a disk of the drive's name, then the
# other drive of an identical pair, told apart only by its serial number.
# shellcheck source=../lio-lib.sh
source "$KernelDir/lio-lib.sh"
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1: two writers, swaps, a swapped pair"

layout_guest_script() {
    lio_guest_prelude
    lio_guest_start
    cat <<'GUEST'
# Two flashes of another fresh drive at once.
run_case swap-two-at-once -- restart_simd /tmp/sets/good /tmp/state-two /tmp/two.trace
run_case two-at-once -- two_at_once
run_case two-first -- replay_flash first
run_case two-second -- replay_flash second
run_case two-third -- replay_flash third
# Another device at the drive's address while the question waits: another model, then a disk
# that gives the drive's vendor and product.
run_case swap-other-model -- swap_while_asking /tmp/sets/other-model /tmp/swap-other.trace
run_case swap-other-model-flash -- replay_ask
run_case swap-back -- swap_back /tmp/sets/good /tmp/state-disk /tmp/before-disk.trace
run_case swap-disk -- swap_while_asking /tmp/sets/disk /tmp/swap-disk.trace
run_case swap-disk-flash -- replay_ask
# A pair of identical drives, the second served by a teskaro-simd of its own with another serial
# number: the first is found and scanned, and while the question waits the second comes at its
# address.
echo "${Drive%serial=*}serial=TSK-LIO-0002" >/tmp/sets/pair-second
run_case swap-back-pair -- swap_back /tmp/sets/good /tmp/state-pair /tmp/pair-first.trace
run_case swap-pair -- swap_while_asking /tmp/sets/pair-second /tmp/pair-second.trace
run_case swap-pair-flash -- replay_ask
run_case swap-pair-history -- teskaro-cli history --json --limit 1
GUEST
    lio_guest_stop two swap-other-model=swap-other swap-disk pair-first swap-pair=pair-second
}

layout_check() {
    local node
    node=$(node_of 0:0:1:0)
    lio_check_setup 0 swap-two-at-once

    # Two flashes at once: the first was answered, and held the drive, before the second; the
    # second is refused with nothing sent, and the drive receives the first one's image whole.
    expect_rc two-at-once 0
    expect_line two-at-once stdout "^the first flash \(teskaro-cli\) holds $node;" \
        "that the first flash held the drive when the second was answered"
    expect_line two-at-once stdout "^1 program\(s\) had $node open when the second flash was done$" \
        "that the second flash never opened the drive"
    expect_rc two-first 0
    expect_line two-first stdout 'DOWNLOAD OK' "DOWNLOAD OK"
    expect_rc two-second 1
    expect_line two-second stderr "another program is using $node: nothing was sent" \
        "that another program has the drive, with the node"
    expect_line two-second stderr \
        'DOWNLOAD FAIL!!: the drive could not be had for this program alone .*nothing was sent' \
        "that it could not have the drive, and sent nothing"
    # A third started while the first holds the drive: refused at its scan of the drives.
    expect_rc two-third 1
    expect_line two-third stderr "another program is using $node: nothing was sent" \
        "that another program has the drive, with the node"
    expect_downloads two-trace "$LioCommands" 1

    # Another device at the drive's address since the question: asked once held, it gets nothing.
    local checked='"TESKARO" "CDR-S2" "1.00" \(type 0x05\)'
    # The drive there when the question was asked carries 2.00, the two flashes' image.
    expect_rc swap-other-model 0
    expect_line swap-other-model stdout '^0:0:1:0 /dev/sg[0-9]+ 5 OTHERCO +OTHERDRIVE-9 +1\.00 *$' \
        "that another model came at the drive's address"
    expect_rc swap-other-model-flash 1
    expect_line swap-other-model-flash stderr \
        "the device at $node is now \"OTHERCO\" \"OTHERDRIVE-9\" \"1\.00\" \(type 0x05\), not the \"TESKARO\" \"CDR-S2\" \"2\.00\" \(type 0x05\) that was checked; nothing was sent; scan again" \
        "that the device now at $node is not the one checked, naming both"
    expect_count "download commands to another model" \
        "$(case_file swap-other-model-trace stdout)" '"cdb":"ff' 0
    expect_rc swap-back 0
    expect_rc swap-disk 0
    expect_line swap-disk stdout '^0:0:1:0 /dev/sg[0-9]+ 0 TESKARO +CDR-S2 +1\.00 *$' \
        "that a disk of the drive's name came at its address"
    expect_rc swap-disk-flash 1
    expect_line swap-disk-flash stderr \
        "the device at $node is now \"TESKARO\" \"CDR-S2\" \"1\.00\" \(type 0x00\), not the $checked that was checked; nothing was sent; scan again" \
        "that the device now at $node is a disk, not the drive checked"
    expect_count "download commands to the disk" "$(case_file swap-disk-trace stdout)" \
        '"cdb":"ff' 0

    # The other drive of an identical pair since the question: the same INQUIRY identity, but
    # asked on the held node, another serial number than the scan read. Neither drive of the pair
    # receives a download command, and the history keeps the refusal with the held drive's serial.
    expect_rc swap-back-pair 0
    expect_rc swap-pair 0
    expect_line swap-pair stdout '^0:0:1:0 /dev/sg[0-9]+ 5 TESKARO +CDR-S2 +1\.00 *$' \
        "that a drive identical to the one found came at its address"
    expect_rc swap-pair-flash 1
    expect_line swap-pair-flash stderr \
        "the device at $node gives serial number \"TSK-LIO-0002\", not the \"TSK-LIO-0001\" that was checked; nothing was sent; scan again" \
        "that the drive now at $node is the other of the pair, naming both serials"
    expect_line swap-pair-trace stdout '"cdb":"12018000ff00"' \
        "that the drive there once held was asked for its serial number"
    expect_count "download commands to the drive scanned" "$(case_file pair-first-trace stdout)" \
        '"cdb":"ff' 0
    expect_count "download commands to the other drive of the pair" \
        "$(case_file swap-pair-trace stdout)" '"cdb":"ff' 0
    expect_line swap-pair-history stdout \
        '"outcome":"refused".*"reason":"the device at /dev/sg[0-9]+ gives serial number \\"TSK-LIO-0002\\".*"serial":"TSK-LIO-0002"' \
        "the refusal recorded, with the held drive's serial"
}
