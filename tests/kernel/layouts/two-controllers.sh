# shellcheck shell=bash disable=SC2034,SC2054,SC2154  # read by run-kernel-tests; commas are QEMU's
# Three virtio-scsi controllers: the first with nothing on it (no adapter), then CD-ROM drives
# at targets 4 and 1 of the second, and a CD-ROM drive at target 0 beside a disk at target 3 of
# the third. Commands for the second adapter must reach the third controller.
LayoutDescription="virtio-scsi x3: empty; CD-ROM drives at targets 1, 4; CD-ROM at 0, disk at 3"
LayoutQemuArgs=(
    -device virtio-scsi-pci,id=s0
    -device virtio-scsi-pci,id=s1
    -drive if=none,id=cd14
    -device scsi-cd,bus=s1.0,scsi-id=4,drive=cd14,vendor=TESKARO,product=CDR-S2,ver=1.00
    -drive if=none,id=cd11
    -device "scsi-cd,bus=s1.0,scsi-id=1,drive=cd11,vendor=ACME,product=CD-RW 52X,ver=2.10"
    -device virtio-scsi-pci,id=s2
    -drive if=none,id=disk23,driver=null-co,size=64M
    -device scsi-hd,bus=s2.0,scsi-id=3,drive=disk23
    -drive if=none,id=cd20
    -device "scsi-cd,bus=s2.0,scsi-id=0,drive=cd20,vendor=LASER,product=DVD-RAM X2,ver=0.01"
)
LayoutTraceEvents=(scsi_req_parsed scsi_req_parse_bad)

layout_images() {
    make_image "$1/DVD-RAM.BIN" LASER 'DVD-RAM X2' 0.02
}

layout_guest_script() {
    cat <<'GUEST'
load_module sg
load_module sr_mod
load_module virtio_pci
load_module virtio_scsi
wait_for_scsi_devices 4
run_case devices -- describe_devices
run_case list-json -- teskaro-cli list --json
run_case flash-refused -- teskaro-cli flash /case/images/DVD-RAM.BIN --drive 2 --yes
GUEST
}

layout_check() {
    local node
    # Controller s0 is host 0, s1 host 1, s2 host 2.
    node=$(node_of 2:0:0:0)

    expect_rc list-json 0
    expect_exact list-json stdout "$(drives_json \
        "$(drive_json 0 0 1 ACME 'CD-RW 52X' 2.10)" \
        "$(drive_json 1 0 4 TESKARO CDR-S2 1.00)" \
        "$(drive_json 2 1 0 LASER 'DVD-RAM X2' 0.01)")"

    expect_rc flash-refused 2
    expect_line flash-refused stderr "$node.*illegal request.*invalid command operation code" \
        "the node and the drive's sense"
    # Only the third controller has a device at target 0.
    expect_count "download commands QEMU took in at target 0" "$ResultsDir/trace.log" \
        "$(scsi_downloads_at 0)" 1
    expect_count "download commands QEMU took in at any target" "$ResultsDir/trace.log" \
        "$(scsi_downloads_at '[0-9]+')" 1
}
