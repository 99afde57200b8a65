// Placeholder entry points: every function of the interface, answering a
// failure until its family is built.
#include "crpmgr.h"

namespace {
// Lets a program link against the corpus interface and get a fixed answer from each call.
// Functions that return a status give 1, which callers testing for 0 take as failure, while those
// that return a value or a pointer give 0 or null, apart from the error text. Arguments are not
// looked at and output parameters are not written, so a caller sees there whatever it put in
// beforehand. No state is kept and no order of calls matters; this text is the one thing shared,
// and nothing reassigns it.
const char* g_text = "not available";
}

extern "C" {
// C linkage keeps the plain names for callers that look them up, and it also means no two of these
// functions can share a name with different parameters. The locale is not examined, so 0x409 fails
// like any other.
uint16_t CRP_STARTUP(uint32_t) { return 1; }
// Startup acquires nothing, so there is nothing to release; calling this after a failed startup,
// or twice, has no effect.
void CRP_SHUTDOWN(void) {}
// Gives the same text whichever call came before, even when none has failed. It is never null and
// points to a string literal, so the caller must not free it.
const char* CRP_GETERRORA(void) { return g_text; }
// The handle is not written: a caller that set it to null still holds null and can skip the
// destroy call.
uint16_t CRP_CREATESESSION(HCRPSESSION*) { return 1; }
uint16_t CRP_DESTROYSESSION(HCRPSESSION) { return 1; }
uint16_t CRP_OPENCORPUSA(HCRPSESSION, const char*, const tagCRPOPENOPTIONSA*, HCRPCORPUS*) { return 1; }
// No file is made at the path, so nothing is left on disk to clean up.
uint16_t CRP_CREATECORPUSA(HCRPSESSION, const char*, const tagCRPCREATEOPTIONSA*, HCRPCORPUS*) { return 1; }
// Failing here keeps a caller from believing that its changes were saved.
uint16_t CRP_COMMIT(HCRPCORPUS) { return 1; }
uint16_t CRP_CLOSECORPUS(HCRPCORPUS) { return 1; }
// The 1 is the general failure code and says nothing about the state of the corpus.
uint16_t CRP_VALIDATE(HCRPCORPUS) { return 1; }
uint16_t CRP_GETCORPUSID(HCRPCORPUS, tagCRPID*) { return 1; }
uint16_t CRP_GETSESSION(HCRPCORPUS, HCRPSESSION*) { return 1; }
// The result is the version number and not a status, so failure has to be 0; a 1 would read as a
// version.
uint16_t CRP_GETCORPUSVERSION(HCRPCORPUS) { return 0; }
uint16_t CRP_GETOPTIONSA(HCRPCORPUS, tagCRPCREATEOPTIONSA*) { return 1; }
uint16_t CRP_GETREVDATEA(HCRPCORPUS, char*) { return 1; }
// The result is a mask of rights, so 0 grants none: masking it with CRP_RIGHT_EXPORT gives 0.
// Returning 1 as the neighbours do would set the lowest bit and claim a right.
uint32_t CRP_GETSECURITY(HCRPCORPUS) { return 0; }
// The answer would go through the pointer, so the returned 1 is a failure and must not be read as
// yes. The same holds for CRP_ISMODIFIED.
uint16_t CRP_ISOPENEDASOWNER(HCRPCORPUS, uint16_t*) { return 1; }
uint16_t CRP_ISMODIFIED(HCRPCORPUS, uint16_t*) { return 1; }
uint16_t CRP_CREATERECORD(HCRPCORPUS, const tagCRPID*, uint32_t, uint32_t, HCRPRECORD*) { return 1; }
uint16_t CRP_WRITERECORDA(HCRPRECORD, uint16_t, uintptr_t, uintptr_t) { return 1; }
uint16_t CRP_CLOSERECORD(HCRPRECORD, tagCRPID*) { return 1; }
// The callback is not called, so a counter passed as its context keeps its starting value.
uint16_t CRP_READRECORDSA(HCRPCORPUS, HCRPBINDER, CRP_RECORDBYTESPROC, void*) { return 1; }
uint16_t CRP_BEGINWRITEAIF(tagCRPWRITE*, HCRPAIFWRITER*) { return 1; }
uint16_t CRP_WRITEAIF(HCRPAIFWRITER, uint16_t, uintptr_t, uintptr_t) { return 1; }
uint16_t CRP_ENDWRITEAIF(HCRPAIFWRITER) { return 1; }
// As with the record reader, the callback is never reached.
uint16_t CRP_READAIF(tagCRPREAD*, CRP_AIFPROC, void*) { return 1; }
// For this and the other add functions the id stays as passed: one that was zeroed beforehand is
// still all zeros and names nothing new.
uint16_t CRP_ADDLEVELA(HCRPCORPUS, const char*, const char*, const tagCRPSTYLE*, const tagCRPPARA*, const tagCRPCHARA*, uint32_t, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDPARASTYLEA(HCRPCORPUS, const char*, const tagCRPSTYLE*, const tagCRPPARA*, const tagCRPCHARA*, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDCHARSTYLEA(HCRPCORPUS, const char*, const tagCRPCHARA*, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDLINKSTYLEA(HCRPCORPUS, const char*, const tagCRPCHARA*, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDHIGHLIGHTERA(HCRPCORPUS, const char*, const tagCRPCHARA*, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDFIELDA(HCRPCORPUS, const char*, uint16_t, uint16_t, const tagCRPCHARA*, uint16_t, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDGROUPA(HCRPCORPUS, const char*, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDDESTINATIONA(HCRPCORPUS, const char*, uint32_t, tagCRPID*) { return 1; }
uint16_t CRP_ADDBOOKMARKA(HCRPCORPUS, const char*, uint32_t, tagCRPID*) { return 1; }
// The lookups by name answer 1 for any name, so the result cannot tell whether the name exists.
uint16_t CRP_GETLEVELIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETPARASTYLEIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETCHARSTYLEIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETLINKSTYLEIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETHIGHLIGHTERIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETFIELDIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETGROUPIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETDESTINATIONIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETBOOKMARKIDA(HCRPCORPUS, const char*, tagCRPID*) { return 1; }
// The name buffer gets no terminator either, so a caller must not print it after the failure
// unless it set the buffer itself.
uint16_t CRP_GETLEVELNAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETPARASTYLENAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETCHARSTYLENAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETLINKSTYLENAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETHIGHLIGHTERNAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETFIELDNAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETGROUPNAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETDESTINATIONNAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETBOOKMARKNAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETFIELDTYPE(HCRPCORPUS, const tagCRPID*, uint16_t*) { return 1; }
uint16_t CRP_GETFIELDINDEXOPTIONS(HCRPCORPUS, const tagCRPID*, uint16_t*) { return 1; }
// Neither the buffer nor the number behind it is used, so no picture text is produced for any
// value.
uint16_t CRP_GETFIELDPICTUREA(HCRPCORPUS, uint16_t, uint16_t, char*, uint32_t, uint32_t) { return 1; }
uint16_t CRP_GETLEVELDEPTH(HCRPCORPUS, const tagCRPID*, uint16_t*) { return 1; }
uint16_t CRP_GETLEVELBYDEPTH(HCRPCORPUS, uint16_t, tagCRPID*) { return 1; }
uint16_t CRP_GETDEFPARTITIONID(HCRPCORPUS, tagCRPID*) { return 1; }
uint16_t CRP_SETDEFPARTITIONID(HCRPCORPUS, const tagCRPID*) { return 1; }
// The structures keep what the caller put in them, including any size or mask fields set before
// the call.
uint16_t CRP_READLEVELA(HCRPCORPUS, const tagCRPID*, tagCRPSTYLE*, tagCRPPARA*, tagCRPCHARA*) { return 1; }
uint16_t CRP_READPARASTYLEA(HCRPCORPUS, const tagCRPID*, tagCRPSTYLE*, tagCRPPARA*, tagCRPCHARA*) { return 1; }
uint16_t CRP_READCHARSTYLEA(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*) { return 1; }
uint16_t CRP_READLINKSTYLEA(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*) { return 1; }
uint16_t CRP_READHIGHLIGHTERA(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*) { return 1; }
uint16_t CRP_READFIELDA(HCRPCORPUS, const tagCRPID*, tagCRPCHARA*, uint16_t*) { return 1; }
// The formatting passed to the write functions is not read, so null pointers give the same 1 as
// filled structures.
uint16_t CRP_WRITELEVELA(HCRPCORPUS, const tagCRPID*, const tagCRPSTYLE*, const tagCRPPARA*, const tagCRPCHARA*) { return 1; }
uint16_t CRP_WRITEPARASTYLEA(HCRPCORPUS, const tagCRPID*, const tagCRPSTYLE*, const tagCRPPARA*, const tagCRPCHARA*) { return 1; }
uint16_t CRP_WRITECHARSTYLEA(HCRPCORPUS, const tagCRPID*, const tagCRPCHARA*) { return 1; }
uint16_t CRP_WRITELINKSTYLEA(HCRPCORPUS, const tagCRPID*, const tagCRPCHARA*) { return 1; }
uint16_t CRP_WRITEHIGHLIGHTERA(HCRPCORPUS, const tagCRPID*, const tagCRPCHARA*) { return 1; }
uint16_t CRP_WRITEFIELDA(HCRPCORPUS, const tagCRPID*, const tagCRPCHARA*, uint16_t) { return 1; }
uint16_t CRP_REMOVELEVELA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVEPARASTYLEA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVECHARSTYLEA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVELINKSTYLEA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVEHIGHLIGHTERA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVEFIELDA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVEGROUPA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVEDESTINATIONA(HCRPCORPUS, const char*) { return 1; }
uint16_t CRP_REMOVEBOOKMARKA(HCRPCORPUS, const char*) { return 1; }
// The rename functions take the present name first and the new one second, as in the call that
// turns "G" into "H"; a real body has to keep that order.
uint16_t CRP_RENAMELEVELA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMEPARASTYLEA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMECHARSTYLEA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMELINKSTYLEA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMEHIGHLIGHTERA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMEFIELDA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMEGROUPA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMEDESTINATIONA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMEBOOKMARKA(HCRPCORPUS, const char*, const char*) { return 1; }
// The pattern is not parsed, so "*" and a malformed one fail alike, and the caller gets no
// iterator that it would have to destroy.
uint16_t CRP_CREATELEVELITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEPARASTYLEITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATECHARSTYLEITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATELINKSTYLEITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEHIGHLIGHTERITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEFIELDITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEGROUPITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEDESTINATIONITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEBOOKMARKITERATORA(HCRPCORPUS, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEOBJECTITERATORA(HCRPCORPUS, const char*, const char*, HCRPITERATOR*) { return 1; }
uint16_t CRP_CREATEPROPERTYITERATORA(HCRPCORPUS, const tagCRPID*, uint16_t, const char*, HCRPITERATOR*) { return 1; }
// A loop that starts with first and goes on while the result is 0 ends before its first pass, so
// nothing is listed.
uint16_t CRP_FIRSTA(HCRPITERATOR, char*, tagCRPID*) { return 1; }
uint16_t CRP_NEXTA(HCRPITERATOR, char*, tagCRPID*) { return 1; }
uint16_t CRP_PREVIOUSA(HCRPITERATOR, char*, tagCRPID*) { return 1; }
uint16_t CRP_LASTA(HCRPITERATOR, char*, tagCRPID*) { return 1; }
uint16_t CRP_FINDA(HCRPITERATOR, char*, tagCRPID*) { return 1; }
uint16_t CRP_DESTROYITERATOR(HCRPITERATOR) { return 1; }
// There are two outputs here, the id and the open handle, and neither is set; the caller has no
// object to close.
uint16_t CRP_CREATEOBJECTA(HCRPCORPUS, const char*, const char*, uint16_t, const tagCRPID*, tagCRPID*, HCRPOBJECT*) { return 1; }
uint16_t CRP_OPENOBJECT(HCRPCORPUS, const tagCRPID*, uint16_t, HCRPOBJECT*) { return 1; }
uint16_t CRP_CLOSEOBJECT(HCRPOBJECT) { return 1; }
// The count of bytes read is not set to 0, so the return code must be tested before the count is
// used.
uint16_t CRP_READOBJECT(HCRPOBJECT, void*, uint32_t, uint32_t*) { return 1; }
uint16_t CRP_WRITEOBJECT(HCRPOBJECT, const void*, uint32_t) { return 1; }
uint16_t CRP_SEEKOBJECT(HCRPOBJECT, int32_t, uint16_t, uint32_t*) { return 1; }
uint16_t CRP_GETOBJECTSIZE(HCRPOBJECT, uint32_t*) { return 1; }
uint16_t CRP_DESTROYOBJECTA(HCRPCORPUS, const char*, const char*) { return 1; }
uint16_t CRP_RENAMEOBJECTA(HCRPCORPUS, const char*, const char*, const char*) { return 1; }
uint16_t CRP_GETOBJECTIDA(HCRPCORPUS, const char*, const char*, tagCRPID*) { return 1; }
uint16_t CRP_GETOBJECTCLASSA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
uint16_t CRP_GETOBJECTNAMEA(HCRPCORPUS, const tagCRPID*, char*) { return 1; }
// The size output is also left alone, so a buffer must not be sized from it after a failure.
uint16_t CRP_READPROPERTYA(HCRPCORPUS, const tagCRPID*, uint16_t, const char*, void*, uint32_t, uint32_t, uint32_t*) { return 1; }
uint16_t CRP_WRITEPROPERTYA(HCRPCORPUS, const tagCRPID*, uint16_t, const char*, const void*, uint32_t, uint32_t) { return 1; }
uint16_t CRP_GETPROPERTYSIZEA(HCRPCORPUS, const tagCRPID*, uint16_t, const char*, uint32_t*) { return 1; }
uint16_t CRP_DESTROYPROPERTYA(HCRPCORPUS, const tagCRPID*, uint16_t, const char*) { return 1; }
// This returns a pointer and no status, so null is the failure. A caller that goes on from the
// returned pointer must test it first.
unsigned char* CRP_COMPRESSID(unsigned char*, const tagCRPID*) { return nullptr; }
// Null again marks the failure, and the id is left as it was instead of being cleared.
const unsigned char* CRP_DECOMPRESSID(const unsigned char*, tagCRPID*) { return nullptr; }
// The callback is not kept or called, so the data passed for it need not outlive the call.
uint16_t CRP_CREATEBINDERA(HCRPCORPUS, const char*, uint32_t, uint32_t, CRP_BINDERPROC, uintptr_t, const char*, void*, HCRPBINDER*) { return 1; }
uint16_t CRP_DESTROYBINDER(HCRPBINDER) { return 1; }
}
