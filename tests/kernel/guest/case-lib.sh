# shellcheck shell=dash  # busybox ash: "local" is there
# Helpers for the case scripts that run inside the test machine (sourced before each one).
# A case's output reaches the host on the serial console between markers that the runner parses:
#   =====CASE-BEGIN name===== / =====STDOUT===== / =====STDERR===== / =====CASE-END name rc=N=====

ModuleDir=/lib/modules/teskaro

# Parameters a module always gets. Synchronous scanning makes the SCSI devices of a controller
# exist when its driver's insmod returns, instead of some time later.
default_parameters() {
    case $1 in
        scsi_mod) echo scan=sync ;;
    esac
}

is_loaded() {
    grep -q "^$1 " /proc/modules
}

# Loads a module after the modules it depends on (as the runner listed them in $ModuleDir/deps).
# Further arguments are module parameters.
load_module() {
    local name=$1 dep
    shift
    is_loaded "$name" && return 0
    for dep in $(sed -n "s/^$name://p" "$ModuleDir/deps"); do
        load_module "$dep"
    done
    # shellcheck disable=SC2046  # the default parameters are words
    insmod "$ModuleDir/$name.ko" $(default_parameters "$name") "$@" ||
        echo "case-lib: insmod $name failed"
}

# Waits (at most 30 s) until the kernel has at least count SCSI devices: libata probes its ports
# in the background, after insmod has returned.
wait_for_scsi_devices() {
    local count=$1 tries=0
    while [ "$(ls /sys/class/scsi_device 2>/dev/null | wc -l)" -lt "$count" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ]; then
            echo "case-lib: only $(ls /sys/class/scsi_device | wc -l) of $count SCSI devices appeared"
            return 1
        fi
        usleep 100000
    done
}

# Gives every CD-ROM's sg node to the cdrom group and every disk's to the disk group, 0660, as
# udev does on a desktop system.
set_node_groups() {
    local sg type
    for sg in /sys/class/scsi_generic/sg*; do
        [ -e "$sg" ] || continue
        type=$(cat "$sg/device/type")
        case $type in
            5) chgrp cdrom "/dev/${sg##*/}" ;;
            0) chgrp disk "/dev/${sg##*/}" ;;
        esac
        chmod 0660 "/dev/${sg##*/}"
    done
}

# One line per SCSI device: H:C:T:L, its sg node (or -), peripheral type, vendor, product, rev.
describe_devices() {
    local dev address node
    for dev in /sys/class/scsi_device/*; do
        [ -e "$dev" ] || continue
        address=${dev##*/}
        node=-
        for node in "$dev"/device/scsi_generic/sg*; do
            [ -e "$node" ] && node=/dev/${node##*/} && break
            node=-
        done
        echo "$address $node $(cat "$dev/device/type") $(cat "$dev/device/vendor")" \
            "$(cat "$dev/device/model") $(cat "$dev/device/rev")"
    done
}

# run_case NAME [--as USER] [--] COMMAND...: runs the command (as USER through su when given),
# and prints its standard output, standard error and exit code between the markers.
run_case() {
    local name=$1 user=root rc
    shift
    if [ "$1" = --as ]; then
        user=$2
        shift 2
    fi
    [ "$1" = -- ] && shift
    if [ "$user" = root ]; then
        "$@" >/tmp/case.out 2>/tmp/case.err
        rc=$?
    else
        # -- ends su's options: the command's own options are not su's.
        su -s /bin/sh -c 'exec "$0" "$@"' "$user" -- "$@" >/tmp/case.out 2>/tmp/case.err
        rc=$?
    fi
    echo "=====CASE-BEGIN $name====="
    echo "=====STDOUT====="
    print_with_final_newline /tmp/case.out
    echo "=====STDERR====="
    print_with_final_newline /tmp/case.err
    echo "=====CASE-END $name rc=$rc====="
}

print_with_final_newline() {
    cat "$1"
    if [ -s "$1" ] && [ "$(tail -c 1 "$1" | wc -l)" -eq 0 ]; then
        echo
    fi
}
