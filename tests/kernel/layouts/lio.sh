# shellcheck shell=bash disable=SC2034,SC2154  # read by run-kernel-tests
# The kernel's own SCSI target (LIO): a target_core_user backstore served by teskaro-simd, linked
# to a loopback (tcm_loop) target, so that the SCSI midlayer, sr and sg see the simulated drive as
# a CD-ROM drive at host 0, target 1 (the target portal group's number). The one path where a
# download succeeds through a kernel: each case is checked against the drive's own trace.
LayoutDescription="LIO: teskaro-simd behind target_core_user and tcm_loop, target 1"
LayoutQemuArgs=()
LayoutTraceEvents=()

# The image: 1 MiB in 60 KiB blocks, 17 commands, the last one carrying 64 KiB.
LioImageOptions=(--size 1048576 --block-kib 60 --commands 17)
LioCommands=17
LioBlockBytes=$((60 * 1024))
LioFinalBytes=65536
LioTransferBytes=65536

layout_images() {
    make_image "$1/CDR-S2.BIN" TESKARO CDR-S2 2.00 "${LioImageOptions[@]}"
    # Another image for the same drive, with bytes of its own: what a second writer would send.
    make_image "$1/CDR-S2-OTHER.BIN" TESKARO CDR-S2 3.00 "${LioImageOptions[@]}" --seed 2
}

layout_guest_script() {
    cat <<'GUEST'
Backstore=/sys/kernel/config/target/core/user_0/drive
Tpg=/sys/kernel/config/target/loopback/naa.5001405000000001/tpgt_1
Drive='drive adapter=0 target=1 vendor="TESKARO" product="CDR-S2" revision="1.00" block_kib=60'
mkdir -p /tmp/sets
echo "$Drive" >/tmp/sets/good
echo "$Drive fail_at=3" >/tmp/sets/fail-third
echo "$Drive fail_at=17" >/tmp/sets/fail-final
Uio=
SimdPid=

make_backstore() {
    mount -t configfs configfs /sys/kernel/config || return 1
    mkdir -p "$Backstore" || return 1
    echo -n hw_block_size=2048,max_data_area_mb=16 >"$Backstore/control" || return 1
    echo 1 >"$Backstore/enable" || return 1
    for dev in /sys/class/uio/uio*; do
        case $(cat "$dev/name") in
            tcm-user/*/drive) Uio=/dev/${dev##*/} ;;
        esac
    done
    [ -n "$Uio" ] || { echo "no uio device of the backstore"; ls -l /sys/class/uio; return 1; }
}

# start_simd SETFILE STATE TRACE: starts teskaro-simd and waits (at most 30 s) until it serves.
start_simd() {
    : >/tmp/simd.out
    TESKARO_SIM_STATE=$2 TESKARO_SIM_TRACE=$3 teskaro-simd --uio "$Uio" "$1" \
        >/tmp/simd.out 2>>/tmp/simd.log &
    SimdPid=$!
    tries=0
    until grep -q '^teskaro-simd: serving' /tmp/simd.out; do
        if ! kill -0 "$SimdPid" 2>/dev/null; then
            echo "teskaro-simd ended before serving"
            return 1
        fi
        tries=$((tries + 1))
        [ $tries -le 1500 ] || { echo "teskaro-simd did not serve within 30 s"; return 1; }
        usleep 20000
    done
    cat /tmp/simd.out
}

# Stops teskaro-simd; it finishes the command in hand first.
stop_simd() {
    kill -TERM "$SimdPid"
    wait "$SimdPid"
    rc=$?
    echo "teskaro-simd exited with $rc"
    [ $rc -eq 0 ]
}

# restart_simd SETFILE STATE TRACE
restart_simd() {
    stop_simd && start_simd "$@"
}

# wait_until WHAT COMMAND...: runs the command every 20 ms until it succeeds; says so and fails
# when it has not within 30 s.
wait_until() {
    what=$1
    shift
    read -r up rest </proc/uptime
    deadline=$((${up%.*} + 30))
    until "$@"; do
        read -r up rest </proc/uptime
        [ "${up%.*}" -lt "$deadline" ] || { echo "$what: not within 30 s"; return 1; }
        usleep 20000
    done
}

# count_holders NODE: sets HolderCount to the number of processes that have NODE open and Holder
# to the first of them. Builtins only: it runs every 20 ms while a flash waits.
count_holders() {
    HolderCount=0
    Holder=
    last=
    for fd in /proc/[0-9]*/fd/*; do
        [ "$fd" -ef "$1" ] || continue
        pid=${fd#/proc/}
        pid=${pid%%/*}
        [ "$pid" = "$last" ] && continue  # a process's descriptors come one after another
        last=$pid
        [ -n "$Holder" ] || Holder=$pid
        HolderCount=$((HolderCount + 1))
    done
}

# held_by COUNT NODE: whether COUNT or more processes have NODE open.
held_by() {
    count_holders "$2"
    [ "$HolderCount" -ge "$1" ]
}

# Two flashes of the one drive at once, each asking its question on a terminal of its own
# (/tmp/two/first, /tmp/two/second: out, err, rc). Both find the drive and wait at the question.
# teskaro-simd is then stopped, so that the first, answered first, takes the drive and stays in its
# first download command for as long as the others need: the second is answered, and a third
# (/tmp/two/third) started, while the first certainly holds the drive, whatever the speed of the
# machine.
two_at_once() {
    node=/dev/$(ls /sys/class/scsi_device/0:0:1:0/device/scsi_generic)
    [ -e /dev/pts/ptmx ] || { mkdir -p /dev/pts && mount -t devpts devpts /dev/pts; } || return 1
    rm -rf /tmp/two
    mkdir -p /tmp/two/first /tmp/two/second
    mkfifo /tmp/two/first/answer /tmp/two/second/answer
    terminal-stdin teskaro-cli flash /case/images/CDR-S2.BIN </tmp/two/first/answer \
        >/tmp/two/first/out 2>/tmp/two/first/err &
    FirstPid=$!
    exec 7>/tmp/two/first/answer
    terminal-stdin teskaro-cli flash /case/images/CDR-S2-OTHER.BIN 7>&- \
        </tmp/two/second/answer >/tmp/two/second/out 2>/tmp/two/second/err &
    SecondPid=$!
    exec 8>/tmp/two/second/answer
    FirstAnswer=n
    SecondAnswer=n
    two_at_once_steps
    rc=$?
    # Whatever happened: the drive answers again, a question still open is answered no (in a
    # subshell: a flash that has already ended would make the write a SIGPIPE), and both end.
    kill -CONT "$SimdPid"
    [ "$FirstAnswer" = y ] || (echo n >&7) 2>/dev/null
    [ "$SecondAnswer" = y ] || (echo n >&8) 2>/dev/null
    exec 7>&- 8>&-
    wait "$FirstPid"
    echo $? >/tmp/two/first/rc
    wait "$SecondPid"
    echo $? >/tmp/two/second/rc
    return $rc
}

two_at_once_steps() {
    wait_until "the first flash's question" grep -q '\[y/N\] ' /tmp/two/first/err || return 1
    wait_until "the second flash's question" grep -q '\[y/N\] ' /tmp/two/second/err || return 1
    echo "both flashes found the drive and ask their question"
    kill -STOP "$SimdPid" || return 1
    FirstAnswer=y
    (echo y >&7) 2>/dev/null || return 1
    wait_until "the first flash opening $node" held_by 1 "$node" || return 1
    echo "the first flash ($(cat "/proc/$Holder/comm")) holds $node; the second is answered"
    SecondAnswer=y
    (echo y >&8) 2>/dev/null || return 1
    # It ends, refused; or it opens the node as well and waits for the stopped drive.
    wait_until "the second flash's end" second_done "$node" || return 1
    count_holders "$node"
    echo "$HolderCount program(s) had $node open when the second flash was done"
    # A third, started only now, finds the drive taken already at its scan. Not when the second
    # has the node open as well: the third's scan would wait for the stopped drive.
    [ "$HolderCount" -eq 1 ] || return 0
    mkdir -p /tmp/two/third
    teskaro-cli flash /case/images/CDR-S2-OTHER.BIN --yes 7>&- 8>&- \
        >/tmp/two/third/out 2>/tmp/two/third/err
    echo $? >/tmp/two/third/rc
}

second_done() {
    ended "$SecondPid" || held_by 2 "$1"
}

# Whether process PID has ended: it is gone, or a zombie waiting for the shell's wait.
ended() {
    read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 0
    [ "$state" = Z ]
}

# replay_flash NAME: a flash of two_at_once as a case of its own: its output and exit code.
replay_flash() {
    [ -f "/tmp/two/$1/rc" ] || { echo "the $1 flash did not run" >&2; return 125; }
    cat "/tmp/two/$1/out"
    cat "/tmp/two/$1/err" >&2
    return "$(cat "/tmp/two/$1/rc")"
}

# The kernel sends INQUIRY as soon as the LUN is linked: teskaro-simd is serving by then.
link_lun() {
    mkdir -p "$Tpg/lun/lun_0" || return 1
    echo -n naa.5001405000000002 >"$Tpg/nexus" || return 1
    ln -s "$Backstore" "$Tpg/lun/lun_0/drive"
}

load_module sg
load_module sr_mod
load_module target_core_user
load_module tcm_loop
run_case backstore -- make_backstore
run_case simd-start -- start_simd /tmp/sets/good /tmp/state /tmp/flash.trace
run_case link -- link_lun
wait_for_scsi_devices 1
set_node_groups
run_case devices -- describe_devices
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
# Two flashes of another fresh drive at once.
run_case swap-two-at-once -- restart_simd /tmp/sets/good /tmp/state-two /tmp/two.trace
run_case two-at-once -- two_at_once
run_case two-first -- replay_flash first
run_case two-second -- replay_flash second
run_case two-third -- replay_flash third
run_case simd-stop -- stop_simd
run_case flash-trace -- cat /tmp/flash.trace
run_case after-trace -- cat /tmp/after.trace
run_case fail-third-trace -- cat /tmp/fail-third.trace
run_case fail-final-trace -- cat /tmp/fail-final.trace
run_case two-trace -- cat /tmp/two.trace
run_case simd-log -- cat /tmp/simd.log
GUEST
}

# The digest of download command K's transfer (1-based): the image's block, then zeros.
transfer_digest() {
    local image=$1 k=$2 length=$LioBlockBytes
    ((k == LioCommands)) && length=$LioFinalBytes
    {
        tail -c +$(((k - 1) * LioBlockBytes + 1)) "$image" | head -c "$length"
        head -c $((LioTransferBytes - length)) /dev/zero
    } | sha256sum | cut -d' ' -f1
}

# Byte 5 of download command K: 00 starts, FF continues, the last carries its KiB.
download_byte5() {
    if (($1 == 1)); then
        echo 00
    elif (($1 == LioCommands)); then
        printf '%02x\n' $((LioFinalBytes / 1024))
    else
        echo ff
    fi
}

# The download commands of a trace, one line each: "CDB DATA-LENGTH SHA256 STATUS".
trace_downloads() {
    sed -n 's/.*"cdb":"\(ff[0-9a-f]*\)","data_length":\([0-9]*\),"direction":"out","data_sha256":"\([0-9a-f]*\)","status":\([0-9]*\)}$/\1 \2 \3 \4/p' \
        "$(case_file "$1" stdout)"
}

# expect_downloads CASE SENT FAILED_STATUS: the trace of CASE holds exactly the first SENT
# download commands, each with byte 5 as planned and the image's block followed by zeros as its
# data; all answered 1 but the last, answered FAILED_STATUS. Shows each command's digest beside
# the image block's.
expect_downloads() {
    local name=$1 sent=$2 failed=$3 image=$ResultsDir/CDR-S2.BIN k got wanted status
    case_ran "$name" || return 0
    local -a lines
    mapfile -t lines < <(trace_downloads "$name")
    if ((${#lines[@]} != sent)); then
        expect_failure "$name" "${#lines[@]} download commands in the trace, wanted $sent:"
        show_stream "$name" stdout
        return 0
    fi
    expect_pass "$name" "$sent download commands in the trace, none after them"
    for ((k = 1; k <= sent; k++)); do
        status=1
        ((k == sent)) && status=$failed
        wanted="ff00010000$(download_byte5 "$k")000000000000 $LioTransferBytes"
        wanted+=" $(transfer_digest "$image" "$k") $status"
        got=${lines[k - 1]}
        if [ "$got" = "$wanted" ]; then
            expect_pass "$name" "command $k: byte 5 $(download_byte5 "$k"), data sha256 $(
                cut -d' ' -f3 <<<"$got" | cut -c1-16) = image block $k's, status $status"
        else
            expect_failure "$name" "command $k: got \"$got\", wanted \"$wanted\""
        fi
    done
}

layout_check() {
    local node failed_sense=700005000000000a00000000260000000000
    local decoded='illegal request, invalid field in parameter list'
    node=$(node_of 0:0:1:0)
    make_image "$ResultsDir/CDR-S2.BIN" TESKARO CDR-S2 2.00 "${LioImageOptions[@]}"

    local setup
    for setup in backstore simd-start link power-cycle swap-fail-third swap-fail-final \
        swap-two-at-once simd-stop; do
        expect_rc "$setup" 0
    done

    # The midlayer took teskaro-simd's INQUIRY data: a CD-ROM drive, which sr and sg took on.
    expect_line devices stdout '^0:0:1:0 /dev/sg[0-9]+ 5 TESKARO +CDR-S2 +1\.00 *$' \
        "a CD-ROM drive with teskaro-simd's strings and an sg node at 0:0:1:0"
    expect_exact sr-block stdout sr0
    expect_rc list-json 0
    expect_exact list-json stdout "$(drives_json "$(drive_json 0 0 1 TESKARO CDR-S2 1.00)")"

    expect_rc flash 0
    expect_line flash stdout 'DOWNLOAD OK' "DOWNLOAD OK"
    expect_downloads flash-trace "$LioCommands" 1
    expect_exact list-after-power-cycle stdout \
        "$(drives_json "$(drive_json 0 0 1 TESKARO CDR-S2 2.00)")"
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
    expect_line_count simd-log stdout 2
}
