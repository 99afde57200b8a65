/* ABSRV4SB: the version-4 corpus server. Entry points that take a caller's
   error buffer take it last; the buffer holds 512 characters. Results are 0
   for success or an error code whose text is in the error buffer. */
#ifndef ABSRV4SB_H
#define ABSRV4SB_H

#include <stdint.h>

#include "arbor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_ERRORBUFFER_SIZE 512
#define SRV_SERVERNAME_SIZE 128

/* Server version reported by SRV_GETSERVERVERSION. */
#define SRV_VERSION_4 1024

/* Error codes. */
#define SRV_OK 0
#define SRV_ERR_FAILED 1
#define SRV_ERR_REFUSED 3
#define SRV_ERR_EXISTS 4
#define SRV_ERR_NOTFOUND 5
#define SRV_ERR_CHANGED 7
#define SRV_ERR_PASSPHRASE 8
#define SRV_ERR_REOPEN 10
#define SRV_ERR_NOTASK 11

/* Writes the server's entry under "Software\Arbor\4s\Server\Servers". */
uint16_t DLLREGISTERSERVER(void);
/* Removes the server's entry and its options. */
uint16_t DLLUNREGISTERSERVER(void);
uint16_t SRV_GETSERVERVERSION(void);
/* Starts the server for the calling task; nests. */
uint16_t SRV_INITIALIZE(uint32_t locale, char* errorBuffer);
void SRV_TERMINATE(void);
/* The full locator of a server named by `locator` into `output` (128
   characters); 0 for the local server "<.>", 5 for any other. */
uint16_t SRV_GETFULLSERVERNAME(const char* locator, char* output, char* errorBuffer);

/* Function types, for callers that load the server at run time. */
typedef uint16_t (*PFN_DLLREGISTERSERVER)(void);
typedef uint16_t (*PFN_DLLUNREGISTERSERVER)(void);
typedef uint16_t (*PFN_SRV_GETSERVERVERSION)(void);
typedef uint16_t (*PFN_SRV_INITIALIZE)(uint32_t, char*);
typedef void (*PFN_SRV_TERMINATE)(void);
typedef uint16_t (*PFN_SRV_GETFULLSERVERNAME)(const char*, char*, char*);

#ifdef __cplusplus
}
#endif

#endif
