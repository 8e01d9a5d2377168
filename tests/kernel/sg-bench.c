/* sg-bench: the baseline of the benchmark behind the kernel, and its stopwatch.
 *
 *   sg-bench loop NODE IMAGE BLOCK_KIB COMMANDS
 *       sends IMAGE to the drive at the sg node NODE as a bare loop of SG_IO download commands:
 *       COMMANDS - 1 full blocks of BLOCK_KIB, then the rest in a final command whose byte 5
 *       gives its KiB,
 *       each in one 65536-byte transfer padded with zeros, nothing before, between or after
 *       them. Exit 0 when every command came back good.
 *   sg-bench sha256 IMAGE
 *       reads IMAGE and prints the seconds nettle's SHA-256 takes over its bytes alone (the read
 *       left out), with the digest: the same library and code the program's one pass runs.
 *   sg-bench time COMMAND [ARGUMENT...]
 *       runs COMMAND, its output and errors to /dev/null, and prints the seconds from before it
 *       started to after it ended, process start included. Exit: the command's.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <scsi/sg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { TransferBytes = 65536, CommandBytes = 12, SenseBytes = 32, TimeoutMs = 60000 };

// The whole file in memory: its bytes and size, or NULL when it can't be read.
static uint8_t* ReadWhole(const char* path, size_t* size) {
    const int image = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (image < 0 || fstat(image, &status) != 0 || status.st_size <= 0) {
        fprintf(stderr, "sg-bench: %s: %s\n", path, strerror(errno));
        if (image >= 0) close(image);
        return NULL;
    }
    *size = (size_t)status.st_size;
    uint8_t* bytes = malloc(*size);
    size_t got = 0;
    while (bytes != NULL && got < *size) {
        const ssize_t n = read(image, bytes + got, *size - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(image);
    if (bytes == NULL || got != *size) {
        fprintf(stderr, "sg-bench: %s could not be read whole\n", path);
        free(bytes);
        return NULL;
    }
    return bytes;
}

static double Seconds(const struct timespec* start, const struct timespec* end) {
    return (double)(end->tv_sec - start->tv_sec) + (double)(end->tv_nsec - start->tv_nsec) / 1e9;
}

static int Hash(const char* path) {
    size_t size = 0;
    uint8_t* bytes = ReadWhole(path, &size);
    if (bytes == NULL) return 2;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, bytes);
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.6f ", Seconds(&start, &end));
    for (size_t i = 0; i < sizeof digest; ++i) printf("%02x", digest[i]);
    printf("\n");
    free(bytes);
    return 0;
}

static int Loop(const char* node, const char* path, long blockKiB, long commands) {
    const size_t block = (size_t)blockKiB * 1024;
    if (blockKiB < 1 || block > TransferBytes || commands < 1) {
        fprintf(stderr, "sg-bench: %ld commands of %ld KiB blocks is no download\n", commands,
                blockKiB);
        return 2;
    }
    size_t size = 0;
    uint8_t* bytes = ReadWhole(path, &size);
    if (bytes == NULL) return 2;
    const size_t full = (size_t)(commands - 1) * block;
    if (size <= full || size - full > TransferBytes || (size - full) % 1024 != 0) {
        fprintf(stderr, "sg-bench: %s is not a download of %ld commands of %ld KiB\n", path,
                commands, blockKiB);
        return 2;
    }
    const int fd = open(node, O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "sg-bench: %s: %s\n", node, strerror(errno));
        return 2;
    }
    static uint8_t transfer[TransferBytes];
    for (long k = 0; k < commands; ++k) {
        const size_t at = (size_t)k * block;
        const int final = k == commands - 1;
        const size_t length = final ? size - at : block;
        memcpy(transfer, bytes + at, length);
        memset(transfer + length, 0, TransferBytes - length);
        uint8_t cdb[CommandBytes] = {0xFF, 0x00, 0x01, 0x00, 0x00, 0x00};
        cdb[5] = final ? (uint8_t)(length / 1024) : k == 0 ? 0x00 : 0xFF;
        uint8_t sense[SenseBytes];
        sg_io_hdr_t io;
        memset(&io, 0, sizeof io);
        io.interface_id = 'S';
        io.dxfer_direction = SG_DXFER_TO_DEV;
        io.cmd_len = CommandBytes;
        io.cmdp = cdb;
        io.dxfer_len = TransferBytes;
        io.dxferp = transfer;
        io.mx_sb_len = SenseBytes;
        io.sbp = sense;
        io.timeout = TimeoutMs;
        if (ioctl(fd, SG_IO, &io) != 0 || io.status != 0 || io.host_status != 0 ||
            io.driver_status != 0) {
            fprintf(stderr, "sg-bench: download command at byte %zu failed (status %d)\n", at,
                    io.status);
            close(fd);
            return 1;
        }
    }
    close(fd);
    free(bytes);
    return 0;
}

static int Time(char** command) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return 125;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.6f\n", Seconds(&start, &end));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
    if (argc == 6 && strcmp(argv[1], "loop") == 0)
        return Loop(argv[2], argv[3], atol(argv[4]), atol(argv[5]));
    if (argc == 3 && strcmp(argv[1], "sha256") == 0) return Hash(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "time") == 0) return Time(argv + 2);
    fprintf(stderr,
            "usage: sg-bench loop NODE IMAGE BLOCK_KIB COMMANDS | sg-bench sha256 IMAGE | sg-bench "
            "time COMMAND [ARGUMENT...]\n");
    return 2;
}
