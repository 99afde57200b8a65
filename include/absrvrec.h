/* The interface of a reconcile module: a library that merges the text of a
   record of a shadow corpus with its parent's when the shadow is reconciled.
   The server chooses the module by the corpus's locale (the option named by
   the three-letter locale code under
   "Software\Arbor\4s\Server\ReconcileModules", else the corpus's language
   module itself) and binds the three entry points below.

   For every run the server calls SrvRec_ReconcileInit once, then
   SrvRec_ReconcileText once for each record to merge, then
   SrvRec_ReconcileTerminate. Inside SrvRec_ReconcileText the module reads
   the record's three texts as record tokens, looks fields and levels up,
   creates fields and writes the merged text through the callback table the
   server owns. The merged text is the stream of the last write handle the
   module closed during that call. */
#ifndef ABSRVREC_H
#define ABSRVREC_H

#include <stdint.h>

#include "absrv4sb.h"
#include "arbor_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The size in bytes of a temporary page. */
#define SRV_REC_TEMP_PAGE_SIZE 4096
/* The size of the table's error text, terminator included. */
#define SRV_REC_ERROR_SIZE 512

/* The text of the record being merged that the module asks for. */
typedef uint16_t SRV_REC_TEXT_TYPE;
/* The parent's text as the shadow last took it over; empty when the shadow
   kept no copy. */
#define SRV_REC_TEXT_BASE 0
/* The shadow corpus's current text. */
#define SRV_REC_TEXT_SHADOW 1
/* The parent corpus's current text; when the parent has no such record, one
   text token (6) carrying the server's text for a missing record. */
#define SRV_REC_TEXT_PARENT 2

/* A text being written; opaque to the module. */
typedef struct tagRECONWRITE tagRECONWRITE;
/* A temporary page of the server's page cache; opaque to the module. */
typedef struct tagRECONMEMPAGE tagRECONMEMPAGE;

typedef struct tagRECONCILECALLBACK RECONCILECALLBACK;

/* Receives the caller's data, the token number and the token's two values;
   returns 0 to stop the decoding, anything else to go on. Values that point
   to data are valid only during the call. */
typedef uint16_t (*SRV_REC_RECORDPROC)(uintptr_t data, uint16_t token, uintptr_t value1,
                                       uintptr_t value2);

/* Every callback takes the table first and returns 0 for success, or an
   error code whose text it has left in the table's error text. */
struct tagRECONCILECALLBACK {
  /* A field's type and index options by id (5: no such field). */
  uint16_t (*Reconcile_GetFieldInfo)(RECONCILECALLBACK* table, const tagCRPID* id,
                                     uint32_t* type, uint32_t* options);
  /* Checks a level by id (5: no such level; 1: its formatting cannot be
     read); the three records are left as they are. */
  uint16_t (*Reconcile_GetLevelInfo)(RECONCILECALLBACK* table, const tagCRPID* id,
                                     tagCRPSTYLE* style, tagCRPPARA* para, tagCRPCHARA* chara);
  /* The id of the text field of that name (5: none; the id is untouched). */
  uint16_t (*Reconcile_GetFieldID)(RECONCILECALLBACK* table, const char* name, tagCRPID* id);
  /* Creates a text field of that name with the character format; its id
     comes back (4: the name is taken). */
  uint16_t (*Reconcile_CreateField)(RECONCILECALLBACK* table, const char* name, tagCRPID* id,
                                    const tagCRPCHARA* chara);
  /* Delivers the text of that type to `callback` token by token. */
  uint16_t (*Reconcile_ReadRecord)(RECONCILECALLBACK* table, SRV_REC_TEXT_TYPE type,
                                   SRV_REC_RECORDPROC callback, uintptr_t data);
  /* Opens a new text for writing. */
  uint16_t (*Reconcile_WriteOpen)(RECONCILECALLBACK* table, tagRECONWRITE** handle);
  /* Writes one record token; token 0 (end of record) writes nothing. */
  uint16_t (*Reconcile_WriteRecord)(RECONCILECALLBACK* table, tagRECONWRITE* handle,
                                    uint16_t token, uintptr_t value1, uintptr_t value2);
  /* Closes the text, which becomes the record's merged text unless another
     is closed after it; the handle is gone afterwards. */
  uint16_t (*Reconcile_WriteClose)(RECONCILECALLBACK* table, tagRECONWRITE* handle);
  /* A temporary page; the module frees it. */
  uint16_t (*Reconcile_AllocateTemp)(RECONCILECALLBACK* table, tagRECONMEMPAGE** page);
  uint16_t (*Reconcile_FreeTemp)(RECONCILECALLBACK* table, tagRECONMEMPAGE* page);
  /* The address of the page's bytes, valid until the matching unlock. */
  uint16_t (*Reconcile_LockTemp)(RECONCILECALLBACK* table, tagRECONMEMPAGE* page,
                                 void** address);
  uint16_t (*Reconcile_UnlockTemp)(RECONCILECALLBACK* table, tagRECONMEMPAGE* page);
  /* SRV_REC_TEMP_PAGE_SIZE. */
  uint16_t tempPageSize;
  /* The text of the last callback that failed, zero-terminated. */
  char errorText[SRV_REC_ERROR_SIZE];
  /* The server's context of the run; not for the module. */
  void* serverData;
};

/* The module's entry points. `options` and `data` are the values the caller
   of the reconciliation gave. SrvRec_ReconcileText returns 0 for success or
   an error code whose text the module has left in the table's error text. */
void SrvRec_ReconcileInit(uint16_t options, uint32_t data, RECONCILECALLBACK* table);
uint16_t SrvRec_ReconcileText(uint16_t options, uint32_t data, RECONCILECALLBACK* table);
void SrvRec_ReconcileTerminate(RECONCILECALLBACK* table);

typedef void (*PFN_SrvRec_ReconcileInit)(uint16_t, uint32_t, RECONCILECALLBACK*);
typedef uint16_t (*PFN_SrvRec_ReconcileText)(uint16_t, uint32_t, RECONCILECALLBACK*);
typedef void (*PFN_SrvRec_ReconcileTerminate)(RECONCILECALLBACK*);

#ifdef __cplusplus
}
#endif

#endif
