# A fleet of SSH hosts on this one machine, for playbooks run over real SSH. Sourced by a test.
#
# Each host is an sshd listening on 127.0.0.1 at a port of its own, started inside mount and UTS
# namespaces of its own (unshare --mount --uts): its own hostname, its own /run (where sshd keeps
# its privilege separation folder and its pid file) and a private tmpfs at $FLEET_HOME_PATH for
# its simulated drive set, the drives' state folder, the flash history kept there and the images
# copied to it. Every host's tmpfs is at the same path, as on machines installed alike. The hosts
# share the machine's network namespace and listen on loopback only: no other address, no bridge,
# nothing changed in the machine's network. A key pair and a known_hosts file are made for the
# run; the controller trusts exactly the host keys made here.
#
# A host's namespaces are held by a small keeper process, so that a host whose sshd is gone (a
# host dropped off the network) keeps its drives and history, and comes back with them. A
# host's processes are those in its mount namespace: the keeper, the sshd started in it and
# what its sessions run. The keeper ends by itself when the program that started the fleet ends,
# and takes them with it; fleet_stop stops every one of them by its process id, and removes the
# fleet's folder.
#
#   fleet_start FOLDER TESKARO_CLI [N]   N hosts (default 16), inventory in FOLDER/inventory.yml
#   fleet_host_run I COMMAND...          runs COMMAND on host I, inside its namespaces
#   fleet_drop I                         kills host I's sshd and every session it serves
#   fleet_back I                         starts host I's sshd again, at its port
#   fleet_stop                           stops everything, leaves nothing behind
#
# Hosts are named host01, host02...; fleet_set I TEXT writes host I's set file.

FLEET_DIR=
FLEET_CLI=
FLEET_COUNT=0
FLEET_HOME_PATH=
declare -a FLEET_KEEPERS=() FLEET_SSHDS=() FLEET_PORTS=()

fleet_name() { printf 'host%02d' "$1"; }

# The processes of host I but its keeper, the newest first (a session's children before it).
fleet_host_pids() {
    local mine pid
    mine=$(readlink /proc/"${FLEET_KEEPERS[$1]}"/ns/mnt) || return 0
    # A keeper not (or no longer) in a namespace of its own shares this program's: every process
    # of the machine would then look like the host's. None is the host's then.
    [[ $mine != "$(readlink /proc/$$/ns/mnt)" ]] || return 0
    for pid in $(ls /proc | grep -x '[0-9]*' | sort -rn); do
        [[ $pid == "${FLEET_KEEPERS[$1]}" ]] && continue
        [[ $(readlink /proc/"$pid"/ns/mnt 2>/dev/null) == "$mine" ]] && echo "$pid"
    done
    return 0
}

# fleet_host_run I COMMAND...: COMMAND inside host I's mount and UTS namespaces.
fleet_host_run() {
    local i=$1
    shift
    nsenter --target "${FLEET_KEEPERS[$i]}" --mount --uts -- "$@"
}

# fleet_set I TEXT: host I's simulated drive set.
fleet_set() {
    printf '%s\n' "$2" | fleet_host_run "$1" sh -c "cat >'$FLEET_HOME_PATH/drives.set'"
}

# Starts host I's sshd at a free port of 127.0.0.1: a port another program took is given up for
# the next one tried.
fleet_start_sshd() {
    local i=$1 name port attempt config pid
    name=$(fleet_name "$i")
    for attempt in $(seq 1 20); do
        port=${FLEET_PORTS[$i]:-$((20000 + RANDOM % 40000))}
        config=$FLEET_DIR/hosts/$name/sshd_config
        cat >"$config" <<CONFIG
ListenAddress 127.0.0.1:$port
AddressFamily inet
HostKey $FLEET_DIR/hosts/$name/host_key
PidFile /run/teskaro-fleet-sshd.pid
AuthorizedKeysFile $FLEET_DIR/keys/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
PrintLastLog no
MaxStartups 64:30:128
MaxSessions 64
Subsystem sftp internal-sftp
SetEnv TMPDIR=$FLEET_DIR/hosts/$name/tmp
CONFIG
        # A module killed with its session (the lost host) leaves its unpacked payload behind:
        # in the host's own folder, gone with the fleet, not in the machine's /tmp.
        mkdir -p "$FLEET_DIR/hosts/$name/tmp"
        fleet_host_run "$i" /usr/sbin/sshd -D -e -f "$config" \
            >>"$FLEET_DIR/hosts/$name/sshd.log" 2>&1 &
        pid=$!
        local waited
        for waited in $(seq 1 200); do
            if ! kill -0 "$pid" 2>/dev/null; then break; fi
            if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then
                FLEET_SSHDS[i]=$pid FLEET_PORTS[i]=$port
                return 0
            fi
            sleep 0.05
        done
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        # A fixed port (a host coming back) is tried again; otherwise another one.
        [[ -n ${FLEET_PORTS[$i]:-} ]] && sleep 0.2
    done
    echo "fleet: host $name's sshd did not start; its log:" >&2
    cat "$FLEET_DIR/hosts/$name/sshd.log" >&2
    return 1
}

# fleet_start FOLDER TESKARO_CLI [N]
fleet_start() {
    FLEET_DIR=$1 FLEET_CLI=$2 FLEET_COUNT=${3:-16}
    FLEET_HOME_PATH=$FLEET_DIR/host
    mkdir -p "$FLEET_DIR/keys" "$FLEET_DIR/hosts" "$FLEET_HOME_PATH"
    ssh-keygen -q -t ed25519 -N '' -C teskaro-fleet -f "$FLEET_DIR/keys/controller" </dev/null
    cp "$FLEET_DIR/keys/controller.pub" "$FLEET_DIR/keys/authorized_keys"
    : >"$FLEET_DIR/keys/known_hosts"
    local i name owner=$$
    for i in $(seq 1 "$FLEET_COUNT"); do
        name=$(fleet_name "$i")
        mkdir -p "$FLEET_DIR/hosts/$name"
        ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$FLEET_DIR/hosts/$name/host_key" </dev/null
        # The keeper: makes the host's own /run, tmpfs and hostname, then waits for the program
        # that started the fleet to end, and then ends every process left in the host.
        unshare --mount --uts --propagation private -- bash -c '
            set -e
            mount -t tmpfs -o mode=0755,size=16m teskaro-fleet-run /run
            mkdir -m 0755 /run/sshd
            mount -t tmpfs -o mode=0755,size=64m teskaro-fleet-host "$2"
            mkdir -p "$2/state" "$2/images" "$2/tmp"
            hostname "$3"
            : >/run/teskaro-fleet-ready
            while kill -0 "$1" 2>/dev/null; do sleep 1; done
            mine=$(readlink /proc/$$/ns/mnt)
            for p in /proc/[0-9]*; do
                if [ "${p#/proc/}" != $$ ] && [ "$(readlink "$p/ns/mnt" 2>/dev/null)" = "$mine" ]; then
                    kill -KILL "${p#/proc/}" 2>/dev/null || true
                fi
            done
        ' keeper "$owner" "$FLEET_HOME_PATH" "$name" </dev/null >>"$FLEET_DIR/hosts/$name/keeper.log" 2>&1 &
        FLEET_KEEPERS[i]=$!
    done
    for i in $(seq 1 "$FLEET_COUNT"); do
        local tries=0
        # unshare execs bash: the keeper's pid is the namespaces' holder.
        until nsenter --target "${FLEET_KEEPERS[$i]}" --mount -- test -e /run/teskaro-fleet-ready \
            2>/dev/null; do
            tries=$((tries + 1))
            if ((tries > 200)) || ! kill -0 "${FLEET_KEEPERS[$i]}" 2>/dev/null; then
                echo "fleet: host $(fleet_name "$i") did not come up:" >&2
                cat "$FLEET_DIR/hosts/$(fleet_name "$i")/keeper.log" >&2
                return 1
            fi
            sleep 0.05
        done
        fleet_start_sshd "$i" || return 1
        echo "[127.0.0.1]:${FLEET_PORTS[$i]} $(cut -d' ' -f1,2 "$FLEET_DIR/hosts/$(fleet_name "$i")/host_key.pub")" \
            >>"$FLEET_DIR/keys/known_hosts"
    done
    fleet_inventory >"$FLEET_DIR/inventory.yml"
}

fleet_inventory() {
    local i name
    echo "fleet:"
    echo "  vars:"
    echo "    ansible_user: root"
    echo "    ansible_host: 127.0.0.1"
    echo "    ansible_ssh_private_key_file: $FLEET_DIR/keys/controller"
    echo "    ansible_ssh_common_args: >-"
    echo "      -o UserKnownHostsFile=$FLEET_DIR/keys/known_hosts -o StrictHostKeyChecking=yes"
    echo "      -o IdentitiesOnly=yes -o BatchMode=yes -o ServerAliveInterval=2"
    echo "      -o ServerAliveCountMax=3"
    echo "    ansible_python_interpreter: $(command -v python3)"
    echo "    ansible_remote_tmp: $FLEET_HOME_PATH/tmp"
    echo "    teskaro_cli: $FLEET_CLI"
    echo "    teskaro_image_folder: $FLEET_HOME_PATH/images"
    echo "    teskaro_environment:"
    echo "      TESKARO_DRIVES: \"sim:$FLEET_HOME_PATH/drives.set\""
    echo "      TESKARO_SIM_STATE: \"$FLEET_HOME_PATH/state\""
    echo "      TESKARO_SIM_TRACE: \"$FLEET_HOME_PATH/trace\""
    echo "  hosts:"
    for i in $(seq 1 "$FLEET_COUNT"); do
        name=$(fleet_name "$i")
        echo "    $name:"
        echo "      ansible_port: ${FLEET_PORTS[$i]}"
    done
}

# fleet_drop I: host I goes off the network: its sshd and every session it serves are killed
# at once, and each session's programs are hung up (SIGHUP), as when the connection their
# session ran over is gone. The host's drives and history stay with its keeper.
fleet_drop() {
    local i=$1 pid hung=()
    for pid in $(fleet_host_pids "$i"); do
        if [[ $(cat /proc/"$pid"/comm 2>/dev/null) == sshd ]]; then
            kill -KILL "$pid" 2>/dev/null || true
        elif [[ $(cut -d' ' -f4 /proc/"$pid"/stat 2>/dev/null) != "${FLEET_KEEPERS[$i]}" ]]; then
            hung+=("$pid")  # not the keeper's own sleep
        fi
    done
    ((${#hung[@]})) && kill -HUP "${hung[@]}" 2>/dev/null
    wait "${FLEET_SSHDS[$i]}" 2>/dev/null || true
    fleet_host_run "$i" rm -f /run/teskaro-fleet-sshd.pid
    FLEET_SSHDS[i]=
}

# fleet_back I: host I's sshd again, at the port it had.
fleet_back() { fleet_start_sshd "$1"; }

# fleet_stop: every process of every host, its sshd last but its keeper, then the keeper, each
# by its process id; then the fleet's folder.
fleet_stop() {
    local i pid
    for i in $(seq 1 "$FLEET_COUNT"); do
        [[ -n ${FLEET_KEEPERS[$i]:-} ]] || continue
        for pid in $(fleet_host_pids "$i"); do
            [[ $pid == "${FLEET_SSHDS[$i]:-}" ]] || kill -KILL "$pid" 2>/dev/null || true
        done
        if [[ -n ${FLEET_SSHDS[$i]:-} ]]; then
            kill -KILL "${FLEET_SSHDS[$i]}" 2>/dev/null || true
            wait "${FLEET_SSHDS[$i]}" 2>/dev/null || true
        fi
        kill -KILL "${FLEET_KEEPERS[$i]}" 2>/dev/null || true
        wait "${FLEET_KEEPERS[$i]}" 2>/dev/null || true
    done
    FLEET_SSHDS=() FLEET_KEEPERS=()
    [[ -n $FLEET_DIR ]] && rm -rf "$FLEET_DIR"
    return 0
}
