# shellcheck shell=bash disable=SC2034,SC2054,SC2154  # read by run-kernel-tests; commas are QEMU's
# More drives than the window's list holds, through the real sg transport: two scsi_debug hosts
# of CD-ROM devices (ptype=5) at targets 0 to 6 and 8 each (the host's own id, 7, is skipped by
# the kernel). Targets 0 to 6 of both adapters are 14 drives, all listed and written; target 8
# is past the eight targets an adapter has and is never sent anything.
LayoutDescription="scsi_debug x2 hosts: ptype=5, targets 0-6 and 8 of each"
LayoutQemuArgs=()
LayoutTraceEvents=()

layout_images() {
    make_image "$1/CDR-S2.BIN" TESKARO CDR-S2 2.00
}

layout_guest_script() {
    cat <<'GUEST'
load_module sg
load_module sr_mod
load_module scsi_debug ptype=5 add_host=2 num_tgts=8 dev_size_mb=1 \
    'inq_vendor="TESKARO "' 'inq_product="CDR-S2          "' inq_rev=1.00
wait_for_scsi_devices 16
run_case devices -- describe_devices
run_case list -- teskaro-cli list
echo 1 >/sys/bus/pseudo/drivers/scsi_debug/opts
run_case flash-drive-9 -- teskaro-cli flash /case/images/CDR-S2.BIN --drive 9 --yes
run_case flash-all -- teskaro-cli flash /case/images/CDR-S2.BIN --all --yes
echo 0 >/sys/bus/pseudo/drivers/scsi_debug/opts
run_case kernel-log -- dmesg
GUEST
}

layout_check() {
    local adapter target index=0 wanted=() download='scsi_debug: tag=[0-9a-fx]+, cmd ff 00 01 '
    for adapter in 0 1; do
        for target in 0 1 2 3 4 5 6; do
            # scsi_debug's unit serial number: (host + 1) * 2000 + target * 1000 + LUN.
            wanted+=("$(drive_line "$index" "$adapter" "$target" TESKARO CDR-S2 1.00 \
                $(((adapter + 1) * 2000 + target * 1000)))")
            index=$((index + 1))
        done
    done

    expect_rc list 0
    expect_exact list stdout "$(printf '%s\n' "${wanted[@]}")"

    # scsi_debug refuses the download command: each drive fails at its first block, alone.
    expect_rc flash-drive-9 2
    expect_line flash-drive-9 stderr "$(node_of 1:0:2:0).*illegal request" \
        "drive 9 is adapter 1 target 2, its node and the drive's sense"
    expect_rc flash-all 2
    expect_line flash-all stderr "0 of 14 drives written; 14 failed" "the tally of all 14 drives"
    expect_count "download commands scsi_debug took at 1:0:2:0" \
        "$(case_file kernel-log stdout)" " 1:0:2:0: $download" 2
    expect_count "download commands scsi_debug took at targets 0 to 6" \
        "$(case_file kernel-log stdout)" " [01]:0:[0-6]:0: $download" 15
    expect_count "download commands scsi_debug took at target 8" \
        "$(case_file kernel-log stdout)" " [01]:0:8:0: $download" 0
    expect_count "download commands scsi_debug took at any target" \
        "$(case_file kernel-log stdout)" "$download" 15
}
