# shellcheck shell=bash disable=SC2034,SC2054,SC2154  # read by run-kernel-tests; commas are QEMU's
# One virtio-scsi controller: a disk at target 0, CD-ROM drives at targets 2 and 5, and one at
# target 9, past the eight targets an adapter has. Also the machine before the sg module is
# loaded, and a user outside the cdrom group.
LayoutDescription="virtio-scsi: disk at target 0, CD-ROM drives at targets 2, 5 and 9"
LayoutQemuArgs=(
    -device virtio-scsi-pci,id=s0
    -drive if=none,id=disk0,driver=null-co,size=64M
    -device scsi-hd,bus=s0.0,scsi-id=0,drive=disk0
    -drive if=none,id=cd2
    -device scsi-cd,bus=s0.0,scsi-id=2,drive=cd2,vendor=TESKARO,product=CDR-S2,ver=1.00
    -drive if=none,id=cd5
    -device "scsi-cd,bus=s0.0,scsi-id=5,drive=cd5,vendor=ACME,product=CD-RW 52X,ver=2.10"
    -drive if=none,id=cd9
    -device scsi-cd,bus=s0.0,scsi-id=9,drive=cd9,vendor=HIDDEN,product=TARGET-9,ver=9.99
)
LayoutTraceEvents=(scsi_req_parsed scsi_req_parse_bad)

layout_images() {
    make_image "$1/CDR-S2.BIN" TESKARO CDR-S2 2.00
}

layout_guest_script() {
    cat <<'GUEST'
load_module sr_mod
load_module virtio_pci
load_module virtio_scsi
wait_for_scsi_devices 4
run_case list-without-sg -- teskaro-cli list --json
load_module sg
set_node_groups
run_case devices -- describe_devices
run_case list-json -- teskaro-cli list --json
run_case list-text -- teskaro-cli list
run_case flash-outside-group --as tester -- teskaro-cli flash /case/images/CDR-S2.BIN --drive 0 --yes
run_case flash-refused -- teskaro-cli flash /case/images/CDR-S2.BIN --drive 0 --yes
GUEST
}

layout_check() {
    local node
    node=$(node_of 0:0:2:0)

    expect_rc list-without-sg 1
    expect_line list-without-sg stdout '^\{"version":1,"drives":\[\],"error":\{"code":"command_path_not_ready",.*modprobe sg' \
        "no drive, and why in the error member"
    expect_line list-without-sg stderr 'sg module|modprobe sg' "that the sg module is missing"
    expect_line_count list-without-sg stderr 1

    expect_rc list-json 0
    expect_exact list-json stdout "$(drives_json \
        "$(drive_json 0 0 2 TESKARO CDR-S2 1.00)" \
        "$(drive_json 1 0 5 ACME 'CD-RW 52X' 2.10)")"
    expect_rc list-text 0
    expect_exact list-text stdout "$(drive_line 0 0 2 TESKARO CDR-S2 1.00
                                     drive_line 1 0 5 ACME 'CD-RW 52X' 2.10)"

    expect_rc flash-outside-group 1
    expect_line flash-outside-group stderr "${node}[^/]*\\<cdrom\\>" "which node and which group"

    expect_rc flash-refused 2
    expect_line flash-refused stderr "$node.*illegal request.*invalid command operation code" \
        "the node and the drive's sense"
    expect_count "download commands QEMU took in at target 2" "$ResultsDir/trace.log" \
        "$(scsi_downloads_at 2)" 1
    expect_count "download commands QEMU took in at any target" "$ResultsDir/trace.log" \
        "$(scsi_downloads_at '[0-9]+')" 1
}
