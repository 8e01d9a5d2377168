# shellcheck shell=bash disable=SC2034,SC2054,SC2154  # read by run-kernel-tests; commas are QEMU's
# The kernel's own scsi_debug host with two CD-ROM targets (ptype=5): no QEMU device at all. Its
# verbose mode writes every command it takes to the kernel log, turned on for the flash only.
# scsi_debug copies its inq_* strings as given and fills the rest of each field with NULs, not
# spaces, so they are given at full width, as a drive reports them.
LayoutDescription="scsi_debug: ptype=5, targets 0 and 1"
LayoutQemuArgs=()
LayoutTraceEvents=()

layout_images() {
    make_image "$1/CDR-S2.BIN" TESKARO CDR-S2 2.00
}

layout_guest_script() {
    cat <<'GUEST'
load_module sg
load_module sr_mod
load_module scsi_debug ptype=5 num_tgts=2 dev_size_mb=1 \
    'inq_vendor="TESKARO "' 'inq_product="CDR-S2          "' inq_rev=1.00
wait_for_scsi_devices 2
run_case devices -- describe_devices
run_case list-json -- teskaro-cli list --json
echo 1 >/sys/bus/pseudo/drivers/scsi_debug/opts
run_case flash-refused -- teskaro-cli flash /case/images/CDR-S2.BIN --drive 1 --yes
echo 0 >/sys/bus/pseudo/drivers/scsi_debug/opts
run_case kernel-log -- dmesg
GUEST
}

layout_check() {
    local node download='scsi_debug: tag=[0-9a-fx]+, cmd ff 00 01 '
    node=$(node_of 0:0:1:0)

    expect_rc list-json 0
    # With the unit serial number scsi_debug gives: (host + 1) * 2000 + target * 1000 + LUN.
    expect_exact list-json stdout "$(drives_json \
        "$(drive_json 0 0 0 TESKARO CDR-S2 1.00 2000)" \
        "$(drive_json 1 0 1 TESKARO CDR-S2 1.00 3000)")"

    expect_rc flash-refused 2
    expect_line flash-refused stderr "$node.*illegal request.*invalid command operation code" \
        "the node and the drive's sense"
    expect_count "download commands scsi_debug took at 0:0:1:0" \
        "$(case_file kernel-log stdout)" " 0:0:1:0: $download" 1
    expect_count "download commands scsi_debug took at any target" \
        "$(case_file kernel-log stdout)" "$download" 1
}
