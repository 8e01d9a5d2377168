#include "StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace teskaro {
namespace {

bool IsClosed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// /dev/null on fd, which is closed; false when it can't be put there.
bool FillWithNull(int fd) {
    const int opened = open("/dev/null", O_RDWR);
    if (opened < 0) return false;
    if (opened == fd) return true;
    // A lower descriptor was free after all (closed by another thread): put it in place.
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    return moved;
}

}  // namespace

ClosedStandardStreams OpenClosedStandardStreams() {
    ClosedStandardStreams closed;
    bool* const flags[] = {&closed.In, &closed.Out, &closed.Err};
    // In order: /dev/null opened for 0 takes 0 itself, as open takes the lowest free number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (!IsClosed(fd)) continue;
        *flags[fd] = true;
        if (!FillWithNull(fd)) closed.Unfilled = true;
    }
    return closed;
}

}  // namespace teskaro
