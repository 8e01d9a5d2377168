# shellcheck shell=bash disable=SC2034,SC2054,SC2154  # read by run-kernel-tests; commas are QEMU's
# An AHCI controller with ATAPI drives on ports 2 and 4: each port is a host of its own, the empty
# ones no adapters. QEMU's ATAPI drive reports vendor "QEMU" and product "QEMU DVD-ROM" whatever
# its model (that goes to IDENTIFY PACKET DEVICE only); its ver is the INQUIRY revision.
LayoutDescription="AHCI: ATAPI drives on ports 2 and 4"
LayoutQemuArgs=(
    -device ahci,id=ahci
    -drive if=none,id=cd2
    -device ide-cd,bus=ahci.2,drive=cd2,ver=3.10
    -drive if=none,id=cd4
    -device ide-cd,bus=ahci.4,drive=cd4,ver=4.20
)
# Every command list entry the controller takes, with the ATAPI packet at offset 0x40.
LayoutTraceEvents=(handle_cmd_fis_dump)

layout_images() {
    make_image "$1/DVD-ROM.BIN" QEMU 'QEMU DVD-ROM' 5.00
}

layout_guest_script() {
    cat <<'GUEST'
load_module sg
load_module sr_mod
load_module ahci
wait_for_scsi_devices 2
run_case devices -- describe_devices
run_case list-json -- teskaro-cli list --json
run_case flash-refused -- teskaro-cli flash /case/images/DVD-ROM.BIN --drive 1 --yes
GUEST
}

# The ATAPI packets with the download opcode, one line per AHCI port that took any: "PORT COUNT".
download_packets_by_port() {
    awk '/^handle_cmd_fis_dump / { port = $2; sub(/^.*\[/, "", port); sub(/\].*$/, "", port) }
         /^0x40: ff / { count[port]++ }
         END { for (port in count) print port, count[port] }' "$ResultsDir/trace.log" |
        sort -n >"$ResultsDir/download-packets"
}

layout_check() {
    local node
    node=$(node_of 4:0:0:0)

    expect_rc list-json 0
    expect_exact list-json stdout "$(drives_json \
        "$(drive_json 0 0 0 QEMU 'QEMU DVD-ROM' 3.10)" \
        "$(drive_json 1 1 0 QEMU 'QEMU DVD-ROM' 4.20)")"

    expect_rc flash-refused 2
    expect_line flash-refused stderr "$node.*illegal request.*invalid command operation code" \
        "the node and the drive's sense"
    download_packets_by_port
    expect_count "AHCI ports that took download commands: port 4, once" \
        "$ResultsDir/download-packets" '' 1
    expect_count "download commands on AHCI port 4" "$ResultsDir/download-packets" '^4 1$' 1
}
