/*
 * Replaces query terms that end in an unescaped '%' or '$' with a list of zero-terminated words:
 * stems for '%', synonyms for '$'. SrvMgr_OpenDictionary fills a record of sources for the calling
 * task, QueryExpand and ExpandTerms read it, and SrvMgr_CloseDictionary closes and resets it so
 * that it can be opened again. A dictionary corpus is preferred, and the language library serves
 * when there is none. With no source at all the term becomes an error node that ends the stack; a
 * lookup that finds nothing leaves the term as it was, less its mark.
 */
#include "server3/service/expansion.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "server3/engine/stubs.h"
#include "server3/service/corpus.h"
#include "server3/service/querystack.h"
#include "server3/service/serviceerrors.h"
#include "server3/service/session.h"
#include "server3/service/setstubs.h"
#include "shared/context.h"
#include "shared/errors.h"
#include "shared/exception.h"
#include "shared/heap.h"
#include "shared/message.h"
#include "shared/sharedlib.h"
#include "shared/sif/sifblock.h"

namespace v3 {

namespace {

// The expansion sources of one calling task.
struct ExpansionSources {
  bool opened = false;  // once per task start
  bool ready = false;   // NL_InitDictionary answered 0
  NLGetAssociations associations = nullptr;
  HNDLCORPUS* stem = nullptr;
  uint32_t stemText = 0;
  uint32_t stemWord = 0;  // 0: the stem corpus has no "Word" field
  HNDLCORPUS* thesaurus = nullptr;
  uint32_t thesaurusWord = 0;
  uint32_t thesaurusSynonyms = 0;  // 0: no "Synonyms" field
};

TContextMemory<CTaskContext, ExpansionSources*> g_sources ARBOR_CONTEXT_INIT;
void EndTaskSources(tagCONTEXT*) {
  // Only the structure is freed here. The corpora it points to are closed by
  // SrvMgr_CloseDictionary, which has to run while the task still has its sources.
  delete static_cast<ExpansionSources*>(g_sources);
  g_sources = nullptr;
}
TContextSwitch<CTaskContext> s_sourcesSwitch ARBOR_CONTEXT_INIT(nullptr, nullptr, EndTaskSources);

// Without create, null means that this task never opened a dictionary; readers use that form so
// that they do not allocate an empty record.
ExpansionSources* TaskSources(bool create) {
  ExpansionSources* s = g_sources;
  if (!s && create) {
    s = new (std::nothrow) ExpansionSources;
    if (!s) CException::Throw(1, false, kPlaceExpandDictionary, kMsgOutOfMemory);
    g_sources = s;
  }
  return s;
}

using NLInitDictionary = int16_t (*)(const char*, char*, uint16_t);
using NLTerminateDictionary = void (*)();

constexpr char kStemCorpus[] = "ABSTEM.CRP";
constexpr char kThesaurusCorpus[] = "ABTHES.CRP";
constexpr char kTextFieldName[] = "\x01txt";
constexpr char kWordField[] = "Word";
constexpr char kSynonymsField[] = "Synonyms";
constexpr uint16_t kTextFieldType = 1;
constexpr uint16_t kWordFieldType = 2;
constexpr uint16_t kOpenShared = 1;

// A dictionary corpus opened for reading; null when it cannot be.
HNDLCORPUS* OpenDictionaryCorpus(HNDLSERVER* engine, const char* path) {
  char application[64];
  char user[64];
  ApplicationName(application, sizeof application);
  BuiltinUserName(user, sizeof user);
  HNDLCORPUS* connection = nullptr;
  const uint16_t code =
      AECORPUSOPEN(engine, path, application, user, "", kOpenShared, nullptr, 0, &connection);
  // The corpus's default user standing in for the built-in one is no
  // failure.
  if (code && !(code == 0xBFFE && connection)) {
    // A failing open can still hand back a connection, which must be closed because the caller
    // sees only null.
    if (connection) AECORPUSCLOSE(connection);
    return nullptr;
  }
  return connection;
}

// ---------------------------------------------------------------------------
// Words from the dictionary module

bool TakeWord(tagASSOCIATIONAREA* area, const char* word) {
  // True means "go on", also for a word that is passed over; false means only that the area is
  // full.
  if (!word) return true;
  // One leading dot is dropped, so ".run" is stored as "run".
  if (*word == '.') ++word;
  // An empty word would end the list for the engine: it is passed over.
  if (!*word) return true;
  const size_t n = std::strlen(word) + 1;
  // The zero is counted: "run" needs 4 bytes and is refused when 3 are left. Nothing is written
  // then, so the list always ends with a whole word.
  if (n > area->left) return false;
  std::memcpy(area->position, word, n);
  area->position += n;
  area->left = static_cast<uint16_t>(area->left - n);
  return true;
}

int16_t StemAssociation(tagASSOCIATIONAREA* area, const char* word, uint16_t kind) {
  // Associations of other kinds are skipped with 1, the same answer as for a word taken; 0 is
  // returned only when a word no longer fits.
  if (kind != kAssociationStem && kind != kAssociationInflection && kind != kAssociationAny) return 1;
  return TakeWord(area, word) ? 1 : 0;
}

int16_t ThesaurusAssociation(tagASSOCIATIONAREA* area, const char* word, uint16_t kind) {
  if (kind != kAssociationSynonym && kind != kAssociationAny) return 1;
  return TakeWord(area, word) ? 1 : 0;
}

// The node's text becomes `length` bytes of words (each with its zero);
// one more zero ends the list for readers that walk to an empty word.
void ReplaceText(tagQUERYNODE* node, const char* words, size_t length) {
  // The copy is made before the old text is freed, so the node keeps its text if the allocation
  // raises.
  auto* copy = static_cast<char*>(HpAlloc(nullptr, length + 1, 0));
  std::memcpy(copy, words, length);
  copy[length] = 0;
  HpFree(node->text);
  node->text = copy;
  // The closing zero is not counted: "run" and "ran" take 8 bytes with their zeros, so textLength
  // is 8 and 9 bytes are allocated.
  node->textLength = static_cast<uint16_t>(length);
}

void FromDictionary(tagQUERYNODE* node, NLGetAssociations associations, int stem) {
  char term[AE_NAME_SIZE];
  std::strncpy(term, node->text ? node->text : "", AE_NAME_SIZE - 1);
  term[AE_NAME_SIZE - 1] = 0;
  auto* words = static_cast<char*>(HpAlloc(nullptr, kExpansionWordsSize, 0));
  tagASSOCIATIONAREA area{words, kExpansionWordsSize};
  associations(term, &area, stem ? StemAssociation : ThesaurusAssociation);
  // The area counts down as words are taken, so the difference is the bytes used; when it is 0 the
  // node keeps its own text.
  const size_t written = kExpansionWordsSize - area.left;
  try {
    if (written > 0) ReplaceText(node, words, written);
  } catch (...) {
    HpFree(words);
    throw;
  }
  HpFree(words);
}

// ---------------------------------------------------------------------------
// Words from a dictionary corpus

// The words of the wanted fields of a record's content, each followed by a
// zero, gathered into `out` (bytes with room for a final zero).
class WordGatherer {
 public:
  // With no wanted fields the nesting starts at 1, so all text of the record is gathered.
  // Otherwise it starts at 0 and text counts only inside a wanted element.
  WordGatherer(char* out, size_t size, const uint32_t* fields, int fieldCount)
      : m_out(out), m_size(size), m_fields(fields), m_fieldCount(fieldCount), m_nesting(fieldCount == 0 ? 1 : 0) {}

  // Walks `length` bytes of content. An element that claims more bytes than
  // were read ends the walk.
  void Walk(const uint8_t* content, size_t length) {
    size_t i = 0;
    while (i < length) {
      const uint8_t b = content[i];
      // Byte 16 marks an element boundary: then come 0 for a start or another value for an end,
      // the length of the id, and the id, low byte first. The bytes 16, 0, 2, 5, 1 start element
      // 261 and are 5 bytes long.
      if (b == 16) {
        EndWord();
        if (i + 3 > length) break;
        const bool start = content[i + 1] == 0;
        const size_t n = content[i + 2];
        if (i + 3 + n > length) break;
        uint32_t id = 0;
        // Only the first four id bytes are used, but all n are skipped below.
        for (size_t k = 0; k < n && k < 4; ++k) id |= static_cast<uint32_t>(content[i + 3 + k]) << (8 * k);
        // A depth is kept rather than a flag, so that leaving a wanted element inside another
        // wanted one does not stop the gathering.
        if (Wanted(id)) m_nesting += start ? 1 : -1;
        i += 3 + n;
      } else if (b >= 17 && b <= 31) {
        const uint8_t* p = content + i + 1;
        sif::Block block;
        // ReadBlock moves p past the block, and the walk goes on from there, so the block's bytes
        // are not taken for text. The current word is not ended: letters on both sides of a block
        // join into one word, as they do around the bytes below 16.
        if (!sif::ReadBlock(p, content + length, b, &block)) break;
        i = static_cast<size_t>(p - content);
      } else if (b < 16) {
        ++i;
      } else {
        if (m_nesting > 0) {
          if (b == ' ' || b == ',' || b == '.') {
            // One byte is kept back for the word's zero. In a buffer of 8 the word "running" just
            // fits with its zero at index 7; letters beyond that are dropped and the word is cut
            // short.
            EndWord();
          } else if (m_length + m_word + 1 < m_size) {
            m_out[m_length + m_word++] = static_cast<char>(b);
          }
        }
        ++i;
      }
    }
    EndWord();
  }
  size_t Length() const { return m_length; }

 private:
  bool Wanted(uint32_t id) const {
    return std::find(m_fields, m_fields + m_fieldCount, id) != m_fields + m_fieldCount;
  }
  void EndWord() {
    // Separators in a row, as in "run, ran", produce no empty word, which readers would take for
    // the end of the list.
    if (m_word == 0) return;
    m_out[m_length + m_word] = 0;
    m_length += m_word + 1;
    m_word = 0;
  }

  char* m_out;
  size_t m_size;
  const uint32_t* m_fields;
  int m_fieldCount;
  int m_nesting;
  size_t m_length = 0;  // bytes of finished words
  size_t m_word = 0;    // bytes of the word being read
};

// Frees what the lookup in a dictionary corpus holds, on every path.
struct CorpusLookup {
  // The record is closed before the set it was found through is destroyed, and the work buffer
  // goes last.
  ~CorpusLookup() {
    if (record) AERECORDCLOSE(record, 0);
    if (set) AESETDESTROY(set);
    HpFree(work);
  }
  char* work = nullptr;
  void* set = nullptr;
  void* record = nullptr;
};

// A failure of the engine simply returns and leaves the node's text unchanged; the caller is not
// told.
void FromCorpus(tagQUERYNODE* node, HNDLCORPUS* connection, uint32_t searchField, const uint32_t* readFields,
                int readFieldCount) {
  CorpusLookup lookup;
  // One allocation holds both buffers: the record's content first, the gathered words right behind
  // it.
  lookup.work = static_cast<char*>(HpAlloc(nullptr, kExpansionContentSize + kExpansionWordsSize, 0));
  char* content = lookup.work;
  char* words = lookup.work + kExpansionContentSize;

  tagaeQueryNode query{};
  query.code = QN_TERM;
  query.value = searchField;
  // The query borrows the node's text, so the text may be replaced only after the engine has
  // answered.
  query.text = node->text;
  query.textLength = node->textLength;
  // The count starts at the largest value, so that a 0 afterwards can only be the engine's answer
  // that nothing matched.
  query.count = 0xFFFFFFFFu;
  AEMSG_SETCREATE create{};
  create.head.length = 34;
  create.head.handle = connection;
  create.query = &query;
  if (PostAMessage(0xA03, &create) != 0) return;
  lookup.set = create.set;
  if (query.count == 0) return;

  uint8_t tumbler[AE_TUMBLER_SIZE(AE_TUMBLER_LEVELS)] = {};
  // Only the first record of the set is read, even when more match.
  if (AESETRECORDIDGET(lookup.set, 0, tumbler) != 0) return;
  // The open stub answers the record's status word; a handle tells success.
  AERECORDOPEN(connection, tumbler, 1, nullptr, nullptr, &lookup.record);
  if (!lookup.record) return;
  uint16_t got = kExpansionContentSize;
  if (AERECORDREAD(lookup.record, content, &got) != 0) return;

  WordGatherer gatherer(words, kExpansionWordsSize, readFields, readFieldCount);
  gatherer.Walk(reinterpret_cast<const uint8_t*>(content),
                std::min<size_t>(got, kExpansionContentSize));
  if (gatherer.Length() > 0) ReplaceText(node, words, gatherer.Length());
}

// The node becomes the error node that ends the stack.
void EndInError(tagQUERYNODE* node) {
  // The nodes behind this one are destroyed, so the error is the last node and QueryExpand must
  // stop its walk here.
  SrvMgr_DestroyQueryStack(node->next);
  node->next = nullptr;
  // The buffer is zero-filled and at most kQueryErrorSize - 1 bytes are copied, so a message that
  // is cut still ends in a zero.
  auto* text = static_cast<char*>(HpAlloc(nullptr, kQueryErrorSize, kHeapZeroFill));
  std::strncpy(text, GetCommonLanguageString(kMsgQueryNoExpansion), kQueryErrorSize - 1);
  HpFree(node->text);
  node->op = QN_ERROR;
  node->value = 0;
  node->text = text;
  node->textLength = static_cast<uint16_t>(std::strlen(text));
}

}  // namespace

// The result is 0 even when a term could not be expanded; the caller finds that failure as a
// QN_ERROR node at the end of the stack.
uint16_t QueryExpand(tagQUERYNODE* stack, CCorpus* corpus) {
  for (tagQUERYNODE* node = stack; node; node = node->next) {
    if (node->op != QN_TERM || !node->text) continue;
    const size_t n = std::strlen(node->text);
    if (n == 0) continue;
    const char mark = node->text[n - 1];
    // A quoted mark is escaped: the term means the byte itself.
    if ((mark != '%' && mark != '$') || (n >= 2 && node->text[n - 2] == '\\')) continue;
    node->text[n - 1] = 0;
    // The length takes in the zero that replaced the mark: "run%" has n = 4 and becomes "run" with
    // a textLength of 4.
    node->textLength = static_cast<uint16_t>(n);
    if (!ExpandTerms(node, corpus, mark == '%')) {
      EndInError(node);
      break;
    }
  }
  return 0;
}

// True means that a source was asked, not that it had words. A corpus that finds nothing is not
// followed by a try at the library.
bool ExpandTerms(tagQUERYNODE* node, CCorpus*, int stem) {
  const ExpansionSources* s = TaskSources(false);
  if (!s) return false;
  if (stem && s->stem) {
    // Without a "Word" field the stem corpus is searched by its text field and the whole record is
    // read, since the field count is then 0.
    const uint32_t search = s->stemWord ? s->stemWord : s->stemText;
    const uint32_t read[1] = {s->stemWord};
    FromCorpus(node, s->stem, search, read, s->stemWord ? 1 : 0);
    return true;
  }
  if (!stem && s->thesaurus) {
    const uint32_t read[2] = {s->thesaurusWord, s->thesaurusSynonyms};
    // Without a "Synonyms" field the count is 0, so the whole record is gathered instead of the
    // two fields.
    FromCorpus(node, s->thesaurus, s->thesaurusWord, read, s->thesaurusSynonyms ? 2 : 0);
    return true;
  }
  if (s->ready && s->associations) {
    FromDictionary(node, s->associations, stem);
    return true;
  }
  return false;
}

void SrvMgr_OpenDictionary(HNDLSERVER* engine, uint32_t locale, CSharedLibrary* library) {
  ExpansionSources* s = TaskSources(true);
  // Once opened is set, later calls do nothing until SrvMgr_CloseDictionary resets it. Without a
  // loaded library nothing is recorded, so a later call can still succeed.
  if (s->opened || !library || !library->IsLoaded()) return;
  auto init = reinterpret_cast<NLInitDictionary>(library->FindProcedure("NL_InitDictionary"));
  char error[512] = "";
  // A failed start leaves ready false but does not return: the corpora below can serve without the
  // library.
  if (init("", error, sizeof error) == 0) {
    s->associations = reinterpret_cast<NLGetAssociations>(library->FindProcedure("NL_GetAssociations"));
    s->ready = true;
  }
  s->opened = true;

  // The corpora lie in a folder named after the locale beside the library.
  char folder[kPathBufferSize + 1];
  const char* path = library->GetPath();
  const char* slash = std::strrchr(path, '/');
  char locality[16];
  // From here on a return costs only the corpora; the library, if it started, stays usable.
  if (!slash || std::strlen(path) > kPathBufferSize ||
      !ConvertSRVLOCtoFilename("%s/", locale, locality, sizeof locality)) {
    return;
  }
  const size_t base = static_cast<size_t>(slash - path) + 1;
  // Both corpus file names have the same length, so this one check, which counts the zero too,
  // covers both paths built below.
  if (base + std::strlen(locality) + sizeof kThesaurusCorpus > sizeof folder) return;
  std::memcpy(folder, path, base);
  std::strcpy(folder + base, locality);
  char file[sizeof folder];

  std::strcpy(file, folder);
  std::strcat(file, kStemCorpus);
  if ((s->stem = OpenDictionaryCorpus(engine, file))) {
    // The text field is required here, because the search falls back to it when there is no "Word"
    // field; a corpus without it is closed and not used.
    if (AEFIELDIDGET(s->stem, kTextFieldName, kTextFieldType, &s->stemText) != 0) {
      AECORPUSCLOSE(s->stem);
      s->stem = nullptr;
    } else if (AEFIELDIDGET(s->stem, kWordField, kWordFieldType, &s->stemWord) != 0) {
      s->stemWord = 0;
    }
  }
  std::strcpy(file, folder);
  std::strcat(file, kThesaurusCorpus);
  if ((s->thesaurus = OpenDictionaryCorpus(engine, file))) {
    // For the thesaurus it is "Word" that is required, as it is the only field searched;
    // "Synonyms" may be missing.
    if (AEFIELDIDGET(s->thesaurus, kWordField, kWordFieldType, &s->thesaurusWord) != 0) {
      AECORPUSCLOSE(s->thesaurus);
      s->thesaurus = nullptr;
    } else if (AEFIELDIDGET(s->thesaurus, kSynonymsField, kWordFieldType, &s->thesaurusSynonyms) != 0) {
      s->thesaurusSynonyms = 0;
    }
  }
}

void SrvMgr_CloseDictionary(CSharedLibrary* library) {
  ExpansionSources* s = TaskSources(false);
  if (!s) return;
  // The library is ended only if its start succeeded, and one that lacks the ending procedure is
  // passed over.
  if (s->ready && library && library->IsLoaded()) {
    if (auto done = reinterpret_cast<NLTerminateDictionary>(library->TryFindProcedure("NL_TerminateDictionary"))) {
      done();
    }
  }
  // The corpora must be closed before the reset below, which clears their handles. The structure
  // itself stays with the task, ready for another open.
  if (s->thesaurus) AECORPUSCLOSE(s->thesaurus);
  if (s->stem) AECORPUSCLOSE(s->stem);
  *s = ExpansionSources{};
}

}  // namespace v3
