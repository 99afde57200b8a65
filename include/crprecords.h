/* Records shared by the corpus server's interface, the corpus client
   library's interface and the record stream: the 20-byte style record, the
   open block and the options record of a corpus, and the link record of
   links and notes. Packed records are byte for byte as stored or passed;
   the link record carries pointer-width data-block pointers in its fields'
   order. */
#ifndef CRPRECORDS_H
#define CRPRECORDS_H

#include <stdint.h>

#include "arbor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CRP_PASSPHRASE_SIZE 1024
#define CRP_STYLE_SIZE 20
#define CRP_OPENBLOCK_SIZE 1034
#define CRP_OPTIONS_SIZE 1678
#define CRP_LINK_SIZE 142
/* Names of link kinds, definitions and objects fill buffers of this many
   bytes (127 characters and a zero). */
#define CRP_NAME_SIZE 128

#pragma pack(push, 1)
/* The style record of a level or a paragraph style (20 bytes). */
typedef struct tagCRPSTYLE {
  uint16_t size;         /* CRP_STYLE_SIZE */
  uint16_t value1;       /* only its low 8 bits are kept */
  uint32_t value2;
  uint8_t reserved[12];  /* zero when the server fills the record */
} tagCRPSTYLE;

/* How a corpus is opened (1034 bytes). masterLevels: how many levels of
   master files a shadow is opened with: 0 every level, 1 none (the shadow
   alone), N at most N. access: 2 write, 3 exclusive, else read only.
   keepAccess nonzero: the access may not change while the corpus is open.
   No copy of the pass phrase is kept. */
typedef struct tagCRPOPENOPTIONSA {
  uint16_t size; /* CRP_OPENBLOCK_SIZE */
  uint32_t masterLevels;
  uint16_t access;
  uint16_t keepAccess;
  char passPhrase[CRP_PASSPHRASE_SIZE];
} tagCRPOPENOPTIONSA;

/* How a corpus is created, and what it tells of itself (1678 bytes).
   compression: 0 none, 1 normal, 2 the seeded kind. parentLinkId: the link
   text of a new corpus made without a source. encryption: 0 none; 1, 2 and
   3 protect the corpus with the pass phrase (2 and 3 also encipher it). */
typedef struct tagCRPCREATEOPTIONSA {
  uint16_t size; /* CRP_OPTIONS_SIZE */
  uint32_t flags;
  uint16_t compression;
  uint32_t reserved;
  char parentLinkId[128];
  char reserved2[512];
  uint16_t encryption;
  char passPhrase[CRP_PASSPHRASE_SIZE];
} tagCRPCREATEOPTIONSA;
#pragma pack(pop)

/* A link or a note (its size word is CRP_LINK_SIZE whatever the size of the
   structure here). `type` is the link kind name or a link style's name.
   Data block 1 (`data`, `dataLength` bytes) holds the link's target by
   kind; data block 2 (`target`, `targetLength` bytes, null when there is
   none) holds the link's own content, the text of a popup or a note, in
   stored record form. */
typedef struct tagCRPLINKA {
  uint16_t size;
  char type[CRP_NAME_SIZE]; /* zero-terminated */
  uint16_t dataLength;
  const uint8_t* data;
  uint16_t targetLength;
  const uint8_t* target;
} tagCRPLINKA;

#if defined(__cplusplus)
static_assert(sizeof(tagCRPSTYLE) == CRP_STYLE_SIZE, "style records are 20 bytes");
static_assert(sizeof(tagCRPOPENOPTIONSA) == CRP_OPENBLOCK_SIZE, "open blocks are 1034 bytes");
static_assert(sizeof(tagCRPCREATEOPTIONSA) == CRP_OPTIONS_SIZE, "options are 1678 bytes");
#else
_Static_assert(sizeof(tagCRPSTYLE) == CRP_STYLE_SIZE, "style records are 20 bytes");
_Static_assert(sizeof(tagCRPOPENOPTIONSA) == CRP_OPENBLOCK_SIZE, "open blocks are 1034 bytes");
_Static_assert(sizeof(tagCRPCREATEOPTIONSA) == CRP_OPTIONS_SIZE, "options are 1678 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif
