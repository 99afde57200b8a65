/* The interface of a log driver: a library listed under
   "SOFTWARE\Arbor\4s\Server\LogDrivers" that the server loads at start-up and
   tells of the corpora it opens and closes, the queries it runs and the
   records it hands out. A driver exports these seven functions. */
#ifndef ARBOR_LOGDRIVER_H
#define ARBOR_LOGDRIVER_H

#include <stdint.h>

#include "arbor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A driver's log handle may carry a pointer. */
typedef uintptr_t LOGHANDLE;

/* 0: initialised. Any other result leaves the driver loaded but never
   terminated. */
typedef uint16_t (*PFN_Log_Initialize)(uint32_t locale);
typedef void (*PFN_Log_Terminate)(void);
/* The text of the driver's last error; the server shows it as it stands. */
typedef const char* (*PFN_Log_GetErrorA)(void);
/* `ids`: the corpus's replica identifier (8 bytes) followed by its family
   identifier (8 bytes). 0: the driver logs this corpus under *handle. */
typedef uint16_t (*PFN_Log_OpenCorpusA)(const char* path, const unsigned char* ids, LOGHANDLE* handle);
typedef void (*PFN_Log_CloseCorpus)(LOGHANDLE handle);
/* 0: logged; anything else fails the query with the driver's error text. */
typedef uint16_t (*PFN_Log_QueryA)(LOGHANDLE handle, const char* query);
typedef uint16_t (*PFN_Log_RecordA)(LOGHANDLE handle, uint32_t event, const tagCRPID* record, const char* text);

#ifdef __cplusplus
}
#endif

#endif
