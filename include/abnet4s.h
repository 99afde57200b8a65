/* ABNET4S: the network user name under which a path is connected, or else
   under which the user is connected to any network. A path on a network
   file system (CIFS/SMB, NFS) is connected under the account its mount
   names; a path on a local file system is not connected, and is answered
   like a request without a path. */
#ifndef ABNET4S_H
#define ABNET4S_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The function code of UT16PROC that asks for the user name. */
#define ABNET_UT_GETUSER 1

/* Parameter block of UT16PROC, in this order. */
typedef struct tagABNETUTPARAMS {
  const char* path; /* the path, or null */
  char* buffer;     /* receives the user name */
  uint16_t size;    /* size of buffer in bytes, terminator included */
} tagABNETUTPARAMS;

/* Copies into buffer the user name under which path is connected (a null or
   empty path: the user name of any network), cut to size - 1 characters and
   terminated; only the low 16 bits of size count and nothing beyond them is
   written. 0 when a non-empty name was written; -1 otherwise, at once when
   the machine has no network. After a failure the buffer holds what the last
   attempt left there. Pass the buffer's own size: a shorter field (a
   28-character user name) is asked through a buffer of the size asked with,
   then copied. How the answer is found: doc/netuser.md. */
int16_t ABNET_GETUSER(const char* path, char* buffer, uint32_t size);

/* Entry for callers that pass their arguments as one block: function code
   ABNET_UT_GETUSER asks ABNET_GETUSER's question with the block's fields and
   gives its answer widened to 32 bits; any other code, or a null block,
   gives -1 and does nothing. */
int32_t UT16PROC(const tagABNETUTPARAMS* params, uint32_t function);

/* The library keeps no registry entries: both answer 0. */
uint16_t DLLREGISTERSERVER(void);
uint16_t DLLUNREGISTERSERVER(void);

/* Function types, for callers that load the library at run time. */
typedef int16_t (*PFN_ABNET_GETUSER)(const char*, char*, uint32_t);
typedef int32_t (*PFN_UT16PROC)(const tagABNETUTPARAMS*, uint32_t);

#ifdef __cplusplus
}
#endif

#endif
