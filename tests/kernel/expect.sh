# shellcheck shell=bash disable=SC2154  # ResultsDir is the runner's
# Checks a layout makes on the host over what its cases left in $ResultsDir: each prints one line,
# "ok" or "FAIL" with what was seen, and counts towards the closing "N passed, N failed".
# Sourced by run-kernel-tests.

Passed=0
Failed=0

expect_pass() {
    Passed=$((Passed + 1))
    echo "  ok    $1: $2"
}

expect_failure() {
    Failed=$((Failed + 1))
    echo "  FAIL  $1: $2"
}

case_file() {
    echo "$ResultsDir/cases/$1.$2"
}

# Whether the case ran at all: a case the machine never reached fails every check made of it.
case_ran() {
    if [ -f "$(case_file "$1" rc)" ]; then
        return 0
    fi
    expect_failure "$1" "the case did not run (console log: $ResultsDir/serial.log)"
    return 1
}

# Shows a case's captured stream, indented, under a failure.
show_stream() {
    sed 's/^/          | /' "$(case_file "$1" "$2")"
}

expect_rc() {
    local name=$1 wanted=$2 rc
    case_ran "$name" || return 0
    rc=$(cat "$(case_file "$name" rc)")
    if [ "$rc" = "$wanted" ]; then
        expect_pass "$name" "exit code $rc"
    else
        expect_failure "$name" "exit code $rc, wanted $wanted; stderr:"
        show_stream "$name" stderr
    fi
}

# The stream (stdout or stderr) is exactly the text given, but for a final newline.
expect_exact() {
    local name=$1 stream=$2 wanted=$3 got
    case_ran "$name" || return 0
    got=$(cat "$(case_file "$name" "$stream")")
    if [ "$got" = "$wanted" ]; then
        expect_pass "$name" "$stream is exactly as expected"
    else
        expect_failure "$name" "$stream differs; wanted:"
        printf '%s\n' "$wanted" | sed 's/^/          | /'
        echo "        got:"
        show_stream "$name" "$stream"
    fi
}

# The stream has a line matching the extended regular expression, in any letter case; what says
# what the line shows.
expect_line() {
    local name=$1 stream=$2 pattern=$3 what=$4
    case_ran "$name" || return 0
    if grep -Eiq -- "$pattern" "$(case_file "$name" "$stream")"; then
        expect_pass "$name" "$stream $what"
    else
        expect_failure "$name" "$stream does not say $what (/$pattern/); $stream:"
        show_stream "$name" "$stream"
    fi
}

expect_no_line() {
    local name=$1 stream=$2 pattern=$3 what=$4
    case_ran "$name" || return 0
    if grep -Eiq -- "$pattern" "$(case_file "$name" "$stream")"; then
        expect_failure "$name" "$stream $what (/$pattern/); $stream:"
        show_stream "$name" "$stream"
    else
        expect_pass "$name" "$stream never $what"
    fi
}

expect_line_count() {
    local name=$1 stream=$2 wanted=$3 got
    case_ran "$name" || return 0
    got=$(wc -l <"$(case_file "$name" "$stream")")
    if [ "$got" -eq "$wanted" ]; then
        expect_pass "$name" "$stream has $wanted line(s)"
    else
        expect_failure "$name" "$stream has $got lines, wanted $wanted:"
        show_stream "$name" "$stream"
    fi
}

# Counts the lines of a file that match a pattern: QEMU's trace of what reached its drives.
expect_count() {
    local what=$1 file=$2 pattern=$3 wanted=$4 got
    if [ ! -f "$file" ]; then
        expect_failure "$what" "nothing to count in: no $file"
        return 0
    fi
    got=$(grep -Ec -- "$pattern" "$file" || true)
    if [ "$got" -eq "$wanted" ]; then
        expect_pass "$what" "$wanted"
    else
        expect_failure "$what" "$got, wanted $wanted (/$pattern/ in $file)"
    fi
}

# The line QEMU's SCSI bus traces for a command with the download opcode (0xFF) at a target, given
# as a regular expression. QEMU can't parse a vendor opcode's command length and traces it as
# scsi_req_parse_bad; scsi_req_parsed is there for a QEMU that one day does.
scsi_downloads_at() {
    echo "^scsi_req_parse(d|_bad) target $1 lun 0 tag -?[0-9]+ command 255( |\$)"
}

# The sg node of the device at H:C:T:L, from the layout's "devices" case (describe_devices); a
# name no message can contain when the device or its node is missing.
node_of() {
    local node
    node=$(awk -v address="$1" '$1 == address { print $2 }' "$(case_file devices stdout)" \
        2>/dev/null)
    case $node in
        /dev/sg*) echo "$node" ;;
        *) echo "/dev/no-sg-node-for-$1" ;;
    esac
}

expect_summary() {
    echo "$Passed passed, $Failed failed"
    ((Failed == 0))
}

# What teskaro-cli says of a drive: the fields space padded as the drive reports them, the entry
# as the drive list shows it.
padded() {
    printf '%-*.*s' "$2" "$2" "$1"
}

drive_entry() {
    echo "$(padded "$1" 8)$(padded "$2" 16)$(padded "$3" 4)"
}

# drive_json INDEX ADAPTER TARGET VENDOR PRODUCT REVISION [SERIAL] (the identities used here need
# no escaping); no SERIAL: a drive that gives none.
drive_json() {
    local serial=null
    [ $# -lt 7 ] || serial="\"$7\""
    printf '{"index":%d,"adapter":%d,"target":%d,"peripheral":5,"vendor":"%s","product":"%s",' \
        "$1" "$2" "$3" "$(padded "$4" 8)" "$(padded "$5" 16)"
    printf '"revision":"%s","entry":"%s","serial":%s}' "$(padded "$6" 4)" \
        "$(drive_entry "$4" "$5" "$6")" "$serial"
}

# drives_json ROW...: the whole document of list --json.
drives_json() {
    local IFS=,
    echo "{\"version\":1,\"drives\":[$*]}"
}

# drive_line INDEX ADAPTER TARGET VENDOR PRODUCT REVISION [SERIAL]: a line of the plain list.
drive_line() {
    echo "$1  adapter $2 target $3  $(drive_entry "$4" "$5" "$6")${7:+  serial $7}"
}
