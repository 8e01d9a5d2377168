/*
 * Fills one constant table with the sizes, offsets and operation codes of the kernel's ring
 * structures, all worked out at compile time, so that C++ code can reach the fields by byte offset
 * without including the C-only header.
 */
#include "TcmuAbi.h"

#include <linux/target_core_user.h>

/* In tcmu_cmd_entry the req and rsp parts are a union, so StatusAt and SenseAt overlap the
   request's fields: whatever is needed from a request must be read before its answer is written. */
const struct TcmuLayout TcmuAbi = {
    .MailboxVersion = TCMU_MAILBOX_VERSION,
    .MailboxSize = sizeof(struct tcmu_mailbox),
    .VersionAt = offsetof(struct tcmu_mailbox, version),
    .RingOffsetAt = offsetof(struct tcmu_mailbox, cmdr_off),
    .RingSizeAt = offsetof(struct tcmu_mailbox, cmdr_size),
    .HeadAt = offsetof(struct tcmu_mailbox, cmd_head),
    .TailAt = offsetof(struct tcmu_mailbox, cmd_tail),

    .OpPad = TCMU_OP_PAD,
    .OpCommand = TCMU_OP_CMD,
    .OpTaskManagement = TCMU_OP_TMR,
    .OpMask = TCMU_OP_MASK,
    .EntryAlign = TCMU_OP_ALIGN_SIZE,
    .EntryHeaderSize = sizeof(struct tcmu_cmd_entry_hdr),
    .EntrySize = sizeof(struct tcmu_cmd_entry),
    .UserFlagsAt = offsetof(struct tcmu_cmd_entry_hdr, uflags),
    .UnknownOpFlag = TCMU_UFLAG_UNKNOWN_OP,

    .IovCountAt = offsetof(struct tcmu_cmd_entry, req.iov_cnt),
    .CdbOffsetAt = offsetof(struct tcmu_cmd_entry, req.cdb_off),
    .IovAt = offsetof(struct tcmu_cmd_entry, req.iov),
    .IovSize = sizeof(struct iovec),
    .IovBaseAt = offsetof(struct iovec, iov_base),
    .IovLengthAt = offsetof(struct iovec, iov_len),

    .StatusAt = offsetof(struct tcmu_cmd_entry, rsp.scsi_status),
    .SenseAt = offsetof(struct tcmu_cmd_entry, rsp.sense_buffer),
    .SenseSize = TCMU_SENSE_BUFFERSIZE,
};

/* The 64-bit fields are read as such on the other side. */
_Static_assert(sizeof(((struct tcmu_cmd_entry*)0)->req.cdb_off) == 8, "cdb_off is 64 bits");
/* With 4-byte fields, a 64-bit read at IovBaseAt would take in iov_len too, so such a build stops
   here. */
_Static_assert(sizeof(void*) == 8 && sizeof(size_t) == 8, "iovec fields are 64 bits");
