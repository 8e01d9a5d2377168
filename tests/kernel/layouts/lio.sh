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
Drive="$Drive serial=TSK-LIO-0001"
mkdir -p /tmp/sets
echo "$Drive" >/tmp/sets/good
echo "$Drive fail_at=3" >/tmp/sets/fail-third
echo "$Drive fail_at=17" >/tmp/sets/fail-final
# Another model, and a disk of the drive's own name: what may come at the drive's address when it
# is unplugged and something else is plugged in.
echo 'drive adapter=0 target=1 vendor="OTHERCO" product="OTHERDRIVE-9" revision="1.00"' \
    >/tmp/sets/other-model
echo 'drive adapter=0 target=1 type=0 vendor="TESKARO" product="CDR-S2" revision="1.00"' \
    >/tmp/sets/disk
# Slow enough for the kernel to poll it, or for it to be taken away, between two commands.
echo "$Drive latency_ms=300" >/tmp/sets/slow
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

# restart_simd_unable_to_keep SETFILE STATE TRACE: restart_simd on a state folder where a folder
# stands at the drive's firmware file's name, so the drive can't keep an image it programs.
restart_simd_unable_to_keep() {
    mkdir -p "$2/drive-a0-t1.bin/in-the-way" && restart_simd "$@"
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

# A second writer while a flash holds the drive, with everything a simulated drive's lock could
# rest on taken away: teskaro-simd's state files deleted, and the second writer in a network
# namespace of its own when the machine allows one. The drive's node is held with O_EXCL, which
# neither touches: the second is refused with nothing sent (/tmp/second: out, err, rc).
second_writer_elsewhere() {
    rm -rf /tmp/state-second/* /tmp/second
    mkdir -p /tmp/second
    namespace=
    if unshare -n true 2>/dev/null; then namespace="unshare -n"; fi
    XDG_STATE_HOME=/tmp/history-second $namespace teskaro-cli flash \
        /case/images/CDR-S2-OTHER.BIN --yes >/tmp/second/out 2>/tmp/second/err
    echo $? >/tmp/second/rc
    echo "the second writer ran ${namespace:-in the first's network namespace}"
}

replay_second() {
    [ -f /tmp/second/rc ] || { echo "the second flash did not run" >&2; return 125; }
    cat /tmp/second/out
    cat /tmp/second/err >&2
    return "$(cat /tmp/second/rc)"
}

replay_ask() {
    [ -f /tmp/ask/rc ] || { echo "the flash did not run" >&2; return 125; }
    cat /tmp/ask/out
    cat /tmp/ask/err >&2
    return "$(cat /tmp/ask/rc)"
}

# swap_back SETFILE STATE TRACE: the LUN taken away, teskaro-simd started on SETFILE, the LUN back.
swap_back() {
    unlink_lun && restart_simd "$@" && relink_lun && describe_devices
}

# The kernel sends INQUIRY as soon as the LUN is linked: teskaro-simd is serving by then.
link_lun() {
    mkdir -p "$Tpg/lun/lun_0" || return 1
    echo -n naa.5001405000000002 >"$Tpg/nexus" || return 1
    ln -s "$Backstore" "$Tpg/lun/lun_0/drive"
}

# The LUN taken away, as when the drive is unplugged: the kernel removes its device.
unlink_lun() {
    rm "$Tpg/lun/lun_0/drive" && rmdir "$Tpg/lun/lun_0" || return 1
    wait_until "the device's removal" device_gone
}

device_gone() {
    [ ! -e /sys/class/scsi_device/0:0:1:0 ]
}

# The LUN back, with whatever teskaro-simd now serves: the kernel asks it who it is and gives it
# the nodes the device had, the sg node always and sr for a CD-ROM drive.
relink_lun() {
    mkdir -p "$Tpg/lun/lun_0" && ln -s "$Backstore" "$Tpg/lun/lun_0/drive" || return 1
    wait_until "a device at 0:0:1:0" test -e /sys/class/scsi_device/0:0:1:0/device/scsi_generic ||
        return 1
    set_node_groups
}

# downloads_at_least COUNT TRACE: whether the drive has received COUNT download commands.
downloads_at_least() {
    [ "$(grep -c '"cdb":"ff' "$2" 2>/dev/null)" -ge "$1" ]
}

# swap_while_asking SETFILE TRACE: flash asks its question; while it waits, the drive is taken
# away and the device SETFILE describes comes at its address; then the question is answered y.
# /tmp/ask: out, err, rc.
swap_while_asking() {
    [ -e /dev/pts/ptmx ] || { mkdir -p /dev/pts && mount -t devpts devpts /dev/pts; } || return 1
    rm -rf /tmp/ask
    mkdir -p /tmp/ask
    mkfifo /tmp/ask/answer
    terminal-stdin teskaro-cli flash /case/images/CDR-S2.BIN </tmp/ask/answer \
        >/tmp/ask/out 2>/tmp/ask/err &
    AskPid=$!
    exec 7>/tmp/ask/answer
    rc=0
    wait_until "the flash's question" grep -q '\[y/N\] ' /tmp/ask/err &&
        echo "the flash found the drive and asks its question" &&
        unlink_lun && restart_simd "$1" /tmp/state-swap "$2" && relink_lun &&
        describe_devices || rc=1
    (echo y >&7) 2>/dev/null
    exec 7>&-
    wait "$AskPid"
    echo $? >/tmp/ask/rc
    return $rc
}

# A flash recorded with --record, the image named from its folder so that a replay elsewhere
# names it alike, the flash history fresh so that its row is the first.
record_flash() (
    cd /case/images &&
        XDG_STATE_HOME=/tmp/history-record teskaro-cli flash CDR-S2.BIN --yes --json \
            --record /tmp/recorded.jsonl
)

# The media polling of a desktop (systemd's udev rules: every 2 s) on the drive, before and
# during a flash of the slow drive.
poll_during_flash() {
    block=$(ls /sys/class/scsi_device/0:0:1:0/device/block)
    echo 2000 >"/sys/block/$block/events_poll_msecs" || return 1
    sleep 5  # polled before the flash: the trace shows that polling is on
    teskaro-cli flash /case/images/CDR-S2.BIN --yes
}

# flash_and_then WHAT TRACE: flashes in the background and, once the drive has received its
# third download command, runs WHAT (unlink_lun, or stop_answering); prints how many seconds the
# flash went on after that, and ends with the flash's exit code (output: /tmp/after.out, .err).
flash_and_then() {
    XDG_STATE_HOME=/tmp/history-$1 teskaro-cli flash /case/images/CDR-S2.BIN --yes \
        >/tmp/after.out 2>/tmp/after.err &
    FlashPid=$!
    wait_until "the third download command" downloads_at_least 3 "$2" || {
        wait "$FlashPid"
        return 125
    }
    "$1"
    read -r up _ </proc/uptime
    started=${up%.*}
    wait "$FlashPid"
    rc=$?
    read -r up _ </proc/uptime
    echo "the flash ended $((${up%.*} - started)) s after $1"
    cat /tmp/after.out
    cat /tmp/after.err >&2
    return $rc
}

# set_command_timeout SECONDS: how long the target waits for teskaro-simd's answer to a command;
# the kernel takes it only while the LUN is not linked.
set_command_timeout() {
    unlink_lun && echo "$1" >"$Backstore/attrib/cmd_time_out" && relink_lun
}

# A flash whose stdout and stderr are a pipe already full that nobody reads: the drive still gets
# every command, and the flash ends within its 5 s for the reader with 5, its lines unwritten.
# Prints how long the flash took.
flash_into_full_pipe() {
    rm -f /tmp/full && mkfifo /tmp/full || return 125
    # Held open for reading and writing, never read; 16 pages fill it.
    exec 9<>/tmp/full
    dd if=/dev/zero of=/tmp/full bs=4096 count=16 2>/dev/null || return 125
    read -r up _ </proc/uptime
    started=${up%.*}
    XDG_STATE_HOME=/tmp/history-full teskaro-cli flash /case/images/CDR-S2.BIN --yes >&9 2>&9
    rc=$?
    read -r up _ </proc/uptime
    exec 9<&-
    echo "the flash ended after $((${up%.*} - started)) s"
    return $rc
}

# The drive falls silent: teskaro-simd stops answering, and the target gives up on the command
# after its command timeout.
stop_answering() {
    kill -STOP "$SimdPid"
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
# A drive that can't keep the image it programs.
run_case swap-cant-keep -- restart_simd_unable_to_keep /tmp/sets/good /tmp/state-cant-keep \
    /tmp/cant-keep.trace
run_case flash-cant-keep -- teskaro-cli flash /case/images/CDR-S2.BIN --yes
run_case list-cant-keep -- teskaro-cli list --json
# A flash of another fresh drive, recorded; the host replays the recording without a kernel.
run_case swap-record -- restart_simd /tmp/sets/good /tmp/state-record /tmp/record.trace
run_case record-flash -- record_flash
run_case record-file -- cat /tmp/recorded.jsonl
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
# The slow drive back at its place, polled by the kernel every 2 s before and during a flash.
run_case swap-slow -- swap_back /tmp/sets/slow /tmp/state-poll /tmp/poll.trace
run_case poll-flash -- poll_during_flash
# A second writer, in another network namespace and with the drive's state files deleted, while
# the first holds the drive.
run_case swap-second-writer -- restart_simd /tmp/sets/slow /tmp/state-second /tmp/second.trace
run_case second-writer-flash -- flash_and_then second_writer_elsewhere /tmp/second.trace
run_case second-writer -- replay_second
run_case second-writer-trace -- cat /tmp/second.trace
# The LUN taken away after the third download command.
run_case swap-unplug -- restart_simd /tmp/sets/slow /tmp/state-unplug /tmp/unplug.trace
run_case unplug-flash -- flash_and_then unlink_lun /tmp/unplug.trace
run_case unplug-history -- env XDG_STATE_HOME=/tmp/history-unlink_lun teskaro-cli history --json
run_case unplug-relink -- relink_lun
# A fresh drive flashed into a full pipe nobody reads.
run_case swap-full-pipe -- restart_simd /tmp/sets/good /tmp/state-full /tmp/full.trace
run_case full-pipe-flash -- flash_into_full_pipe
run_case full-pipe-history -- env XDG_STATE_HOME=/tmp/history-full teskaro-cli history --json
# The drive silent after its third download command, the target's command timeout at 5 s.
run_case swap-silent -- restart_simd /tmp/sets/slow /tmp/state-silent /tmp/silent.trace
run_case silent-timeout -- set_command_timeout 5
run_case silent-flash -- flash_and_then stop_answering /tmp/silent.trace
run_case silent-resume -- kill -CONT "$SimdPid"
run_case swap-other-model-trace -- cat /tmp/swap-other.trace
run_case swap-disk-trace -- cat /tmp/swap-disk.trace
run_case poll-trace -- cat /tmp/poll.trace
run_case unplug-trace -- cat /tmp/unplug.trace
run_case silent-trace -- cat /tmp/silent.trace
run_case full-pipe-trace -- cat /tmp/full.trace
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

# expect_replay CASE RECORDING: teskaro-cli on the host, with TESKARO_DRIVES=replay:RECORDING and
# the image of the flash in CASE, gives that flash's exit code, JSON document and outcome line.
expect_replay() {
    local name=$1 recording folder rc
    case_ran "$name" || return 0
    recording=$(case_file "$2" stdout)
    folder=$ResultsDir/replay-$name
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$ResultsDir/CDR-S2.BIN" "$folder/CDR-S2.BIN"
    rc=0
    (cd "$folder" && env TESKARO_DRIVES="replay:$recording" TESKARO_SIM_STATE="$folder/state" \
        XDG_STATE_HOME="$folder/xdg" "$Cli" flash CDR-S2.BIN --yes --json \
        >"$folder/out" 2>"$folder/err" </dev/null) || rc=$?
    if [ "$rc" = "$(cat "$(case_file "$name" rc)")" ]; then
        expect_pass "$name" "replayed on the host: the same exit code, $rc"
    else
        expect_failure "$name" "replayed on the host: exit code $rc, recorded $(cat "$(case_file "$name" rc)")"
        sed 's/^/          | /' "$folder/err"
    fi
    if cmp -s "$folder/out" "$(case_file "$name" stdout)"; then
        expect_pass "$name" "replayed on the host: the same JSON document"
    else
        expect_failure "$name" "replayed on the host: another JSON document:"
        sed 's/^/          | /' "$folder/out"
    fi
    if [ "$(tail -n 1 "$folder/err")" = "$(tail -n 1 "$(case_file "$name" stderr)")" ]; then
        expect_pass "$name" "replayed on the host: the same outcome line"
    else
        expect_failure "$name" "replayed on the host: the outcome line \"$(tail -n 1 "$folder/err")\""
    fi
}

layout_check() {
    local node failed_sense=700005000000000a00000000260000000000
    local decoded='illegal request, invalid field in parameter list'
    node=$(node_of 0:0:1:0)
    make_image "$ResultsDir/CDR-S2.BIN" TESKARO CDR-S2 2.00 "${LioImageOptions[@]}"

    local setup
    for setup in backstore simd-start link power-cycle swap-fail-third swap-fail-final \
        swap-cant-keep swap-record swap-two-at-once swap-second-writer simd-stop; do
        expect_rc "$setup" 0
    done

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
    expect_downloads flash-trace "$LioCommands" 1
    expect_exact list-after-power-cycle stdout \
        "$(drives_json "$(drive_json 0 0 1 TESKARO CDR-S2 2.00 TSK-LIO-0001)")"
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
    # The second writer, its drive's state files gone and in a network namespace of its own, is
    # refused with nothing sent; the first writes its image whole.
    expect_rc second-writer-flash 0
    expect_line second-writer-flash stdout 'DOWNLOAD OK' "that the first writer's download succeeded"
    expect_rc second-writer 1
    expect_line second-writer stderr "another program is using $node: nothing was sent" \
        "that the second writer found the drive held, with the node"
    expect_downloads second-writer-trace "$LioCommands" 1

    expect_rc flash-cant-keep 3
    expect_line flash-cant-keep stderr "check condition on $node: medium error, write error" \
        "the drive's medium error, decoded, with the node"
    expect_line simd-log stdout \
        "^teskaro-simd: command ff0001000040000000000000: drive status 4, CHECK CONDITION with sense 700003000000000a000000000c0000000000$" \
        "that teskaro-simd sent a medium error for the final command it could not keep"
    expect_exact list-cant-keep stdout \
        "$(drives_json "$(drive_json 0 0 1 TESKARO CDR-S2 1.00 TSK-LIO-0001)")"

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

    # Polled every 2 s by the kernel, the drive receives nothing but the download's commands
    # between the first and the last of them: the block node is held.
    expect_rc swap-slow 0
    expect_rc poll-flash 0
    expect_line poll-flash stdout 'DOWNLOAD OK' "DOWNLOAD OK"
    expect_polled_only_outside poll-trace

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
    # The two failed commands, and the image not kept with the medium error it gave.
    expect_line simd-log stdout \
        "^teskaro-simd: simulated drives: can't rename /tmp/state-cant-keep/drive-a0-t1\\.bin\\.[A-Za-z0-9]+ to /tmp/state-cant-keep/drive-a0-t1\\.bin: Is a directory; firmware not kept$" \
        "that teskaro-simd said why the drive could not keep the image"
    expect_line_count simd-log stdout 4
}

# expect_polled_only_outside CASE: the trace shows the kernel polling the drive before the flash,
# and no command but the download's between the first and the last download command.
expect_polled_only_outside() {
    local name=$1 file first last inside polls
    case_ran "$name" || return 0
    file=$(case_file "$name" stdout)
    first=$(grep -n '"cdb":"ff' "$file" | head -n 1 | cut -d: -f1)
    last=$(grep -n '"cdb":"ff' "$file" | tail -n 1 | cut -d: -f1)
    if [ -z "$first" ]; then
        expect_failure "$name" "no download command in the trace"
        return 0
    fi
    # GET EVENT STATUS NOTIFICATION, the kernel's poll for media events.
    polls=$(head -n "$first" "$file" | grep -c '"cdb":"4a' || true)
    if [ "$polls" -ge 2 ]; then
        expect_pass "$name" "$polls polls for media events before the first download command"
    else
        expect_failure "$name" "$polls polls for media events before the flash: polling was not on"
    fi
    inside=$(sed -n "${first},${last}p" "$file" | grep -Ev '"cdb":"ff' || true)
    if [ -z "$inside" ]; then
        expect_pass "$name" "nothing but download commands from the first to the last"
    else
        expect_failure "$name" "commands between the first and the last download command:"
        printf '%s\n' "$inside" | sed 's/^/    /'
    fi
}
