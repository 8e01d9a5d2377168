# shellcheck shell=bash disable=SC2034,SC2154  # sourced by the lio layouts, read by run-kernel-tests
# What the lio layouts share: the kernel's own SCSI target (LIO), a target_core_user backstore
# served by teskaro-simd and linked to a loopback (tcm_loop) target, so that the SCSI midlayer, sr
# and sg see the simulated drive as a CD-ROM drive at host 0, target 1 (the target portal group's
# number). The one path where a download succeeds through a kernel: each case is checked against
# the drive's own trace. Each layout boots a machine of its own, so that they run side by side.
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
    # An image for another model, which a flash of the drive refuses.
    make_image "$1/CDR-X9.BIN" TESKARO CDR-X9 2.00 "${LioImageOptions[@]}"
}

# The guest's helpers: the backstore, teskaro-simd, the LUN, and the cases' steps.
lio_guest_prelude() {
    cat <<'GUEST'
Backstore=/sys/kernel/config/target/core/user_0/drive
Tpg=/sys/kernel/config/target/loopback/naa.5001405000000001/tpgt_1
Drive='drive adapter=0 target=1 vendor="TESKARO" product="CDR-S2" revision="1.00" block_kib=60'
Drive="$Drive serial=TSK-LIO-0001"
mkdir -p /tmp/sets
echo "$Drive" >/tmp/sets/good
echo "$Drive fail_at=3" >/tmp/sets/fail-third
echo "$Drive fail_at=17" >/tmp/sets/fail-final
# Programming its flash for longer than the target waits once its command timeout is 5 s.
echo "$Drive final_ms=8000" >/tmp/sets/final-too-long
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

# record_flash [NAME IMAGE]: a flash recorded with --record into /tmp/recorded[-NAME].jsonl, the
# image (CDR-S2.BIN unless named) named from its folder so that a replay elsewhere names it
# alike, the flash history fresh so that its row is the first.
record_flash() (
    cd /case/images &&
        XDG_STATE_HOME=/tmp/history-record${1:+-$1} teskaro-cli flash "${2:-CDR-S2.BIN}" --yes \
            --json --record "/tmp/recorded${1:+-$1}.jsonl"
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

GUEST
}

# The drive at its place, served from /tmp/state and traced into /tmp/flash.trace, and the
# devices as the kernel sees them (the checks take the drive's node from them).
lio_guest_start() {
    cat <<'GUEST'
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
GUEST
}

# lio_guest_stop TRACE...: teskaro-simd stopped, then each trace as a case (NAME for the case
# NAME-trace of /tmp/NAME.trace, NAME=FILE for the case NAME-trace of /tmp/FILE.trace) and
# teskaro-simd's log.
lio_guest_stop() {
    echo 'run_case simd-stop -- stop_simd'
    local trace
    for trace in "$@"; do
        echo "run_case ${trace%%=*}-trace -- cat /tmp/${trace#*=}.trace"
    done
    echo 'run_case simd-log -- cat /tmp/simd.log'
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

# expect_replay CASE RECORDING [IMAGE]: teskaro-cli on the host, with
# TESKARO_DRIVES=replay:RECORDING and the image of the flash in CASE (CDR-S2.BIN unless named),
# gives that flash's exit code, JSON document and outcome line.
expect_replay() {
    local name=$1 recording folder rc image=${3:-CDR-S2.BIN}
    case_ran "$name" || return 0
    recording=$(case_file "$2" stdout)
    folder=$ResultsDir/replay-$name
    rm -rf "$folder"
    mkdir -p "$folder"
    cp "$ResultsDir/$image" "$folder/$image"
    rc=0
    (cd "$folder" && env TESKARO_DRIVES="replay:$recording" TESKARO_SIM_STATE="$folder/state" \
        XDG_STATE_HOME="$folder/xdg" "$Cli" flash "$image" --yes --json \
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

# lio_check_setup LOG_LINES SETUP...: the backstore, teskaro-simd's starts and stop and the LUN's
# link went well, and teskaro-simd logged exactly LOG_LINES lines.
lio_check_setup() {
    local lines=$1 setup
    shift
    make_image "$ResultsDir/CDR-S2.BIN" TESKARO CDR-S2 2.00 "${LioImageOptions[@]}"
    for setup in backstore simd-start link "$@" simd-stop; do
        expect_rc "$setup" 0
    done
    expect_line_count simd-log stdout "$lines"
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
