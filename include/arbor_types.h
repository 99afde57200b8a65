/* Types shared by the public interfaces of the corpus servers. */
#ifndef ARBOR_TYPES_H
#define ARBOR_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-byte identifier of a corpus, record or object: four unsigned
   32-bit parts, part 0 first. */
typedef struct tagCRPID {
  uint32_t part[4];
} tagCRPID;

#ifdef __cplusplus
}
#endif

#endif
