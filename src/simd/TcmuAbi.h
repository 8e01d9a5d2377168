/* The layout of the area target_core_user shares with its handler, as the kernel's own header
   <linux/target_core_user.h> gives it. That header is C only (its inline helpers turn an integer
   into an enum, which C++ refuses), so TcmuAbi.c reads it and hands the layout over here. */
#ifndef TESKARO_SIMD_TCMU_ABI_H
#define TESKARO_SIMD_TCMU_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct TcmuLayout {
    unsigned MailboxVersion;
    size_t MailboxSize;
    size_t VersionAt; /* 16 bits */
    size_t RingOffsetAt;
    size_t RingSizeAt;
    size_t HeadAt; /* the kernel's end of the ring */
    size_t TailAt; /* ours */

    unsigned OpPad;
    unsigned OpCommand;
    unsigned OpTaskManagement;
    unsigned OpMask; /* the entry kind, in the low bits of the length */
    size_t EntryAlign;
    size_t EntryHeaderSize;
    size_t EntrySize; /* the smallest command entry: room for the answer */
    size_t UserFlagsAt;
    unsigned UnknownOpFlag;

    size_t IovCountAt;
    size_t CdbOffsetAt; /* 64 bits */
    size_t IovAt;
    size_t IovSize;
    size_t IovBaseAt;   /* 64 bits: an offset into the shared area */
    size_t IovLengthAt; /* 64 bits */

    size_t StatusAt;
    size_t SenseAt;
    size_t SenseSize;
};

extern const struct TcmuLayout TcmuAbi;

#ifdef __cplusplus
}
#endif

#endif
