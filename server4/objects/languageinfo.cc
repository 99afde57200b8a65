/*
 * Finds, loads and drives the language module that does the server's text work. Construct settles
 * on one module file, loads it, has Bind fill the table of entry points and then calls NL_Init, so
 * the wrappers below it work only after Construct has returned. Nearly all of them go through
 * Need, which turns an entry the module lacks into an exception, and cut unsigned lengths to the
 * 16 bits the module takes. Typed values travel either in a FIELDVALUE or in a term item whose
 * kind is checked first. Wildcard matching, key comparison and module enumeration are static and
 * need no loaded module.
 */
#include "server4/objects/languageinfo.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/module.h"
#include "server4/objects/itemkinds.h"
#include "server4/objects/objecterrors.h"
#include "shared/datetime.h"
#include "shared/exception.h"
#include "shared/message.h"
#include "shared/options.h"
#include "shared/srvsystem.h"

const char g_szLanguageModulesPath[] = "Software\\Arbor\\4s\\Server\\LanguageModules";

namespace {

// Names the option that holds the default module's file. It shares the registry key with the
// module identifiers, so the enumeration has to leave it out.
constexpr char kDefaultOption[] = "Default";
constexpr char kEnglishFile[] = "CRPENU4s.DLL";
constexpr unsigned kFileSize = 4096;
// Room for an identifier of 128 characters and its terminating zero.
constexpr unsigned kIdentifierRoom = 129;
constexpr unsigned kErrorSize = 512;

// Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464. A longer
// text is therefore handed to the module only in its first 65535 bytes, and a larger buffer is
// merely used in part.
uint16_t Clamp16(unsigned value) { return static_cast<uint16_t>(std::min(value, 0xFFFFu)); }

// The library this code runs in: the server, whose directory holds the
// language modules.
void ServerModule(CSharedLibrary* self) {
  // The function's own address lies inside the library that contains this code, which identifies
  // that library without knowing its file name.
  self->Construct(plat::ModuleOfAddress(reinterpret_cast<const void*>(&ServerModule)));
}

// Both kinds of slash count as separators on every platform, since a hint may come from another
// system: "C:\lang\X.DLL" and "lang/X.DLL" both give "X.DLL". The result points into `path`, and a
// path ending in a separator gives an empty name.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

// An option that exists but is empty counts as absent, so callers can take a true result as a
// usable file name.
bool ReadModuleOption(const char* option, char* buffer, unsigned size) {
  uint32_t length = size;
  return ReadOption(3, g_szLanguageModulesPath, option, buffer, &length) && buffer[0] != 0;
}

// The file a corpus's file-name hint stands for. Only the bare name of the
// hint counts: a file registered under that name, else the file of that name
// beside the server. A path stored in a corpus is never loaded as it stands,
// so opening a crafted corpus cannot run code from elsewhere.
bool ResolveHint(const char* hint, std::string* file) {
  char wanted[kFileSize];
  // The hint and each registered value pass through LibraryFileName before they are compared, so
  // both sides have the same form. The comparison itself respects case.
  if (!LibraryFileName(BaseName(hint), wanted, sizeof wanted) || wanted[0] == 0) return false;
  CRegistryIterator it;
  it.Construct(3, g_szLanguageModulesPath);
  char name[256];
  char value[kFileSize];
  for (;; ++it) {
    // Set anew on each round, because GetName takes the size through a pointer and may leave
    // another number in it.
    uint32_t valueSize = sizeof value;
    if (!it.GetName(name, sizeof name, value, &valueSize)) break;
    char mapped[kFileSize];
    if (value[0] != 0 && LibraryFileName(BaseName(value), mapped, sizeof mapped) &&
        strcmp(mapped, wanted) == 0) {
      *file = value;
      return true;
    }
  }
  // No registered file bears the name, so the path is built from the server's own directory.
  // Nothing here checks that the file exists; that shows when the caller tries to load it.
  CSharedLibrary self;
  ServerModule(&self);
  char path[kFileSize];
  if (!self.IsLoaded() || !self.SiblingPath(wanted, path, sizeof path)) return false;
  *file = path;
  return true;
}

// A locale of 0 in the system information means none is set there, so the user's default locale is
// taken, as it is when there is no system information.
uint32_t TaskLocale() {
  if (g_pSystemInfo.Valid() && g_pSystemInfo->GetLocale() != 0) return g_pSystemInfo->GetLocale();
  return GetUserDefaultLCID();
}

void CopyName(const char* text, char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return;
  const size_t length = strlen(text);
  // The name is never cut, since a shortened file name would denote another file. A name of 12
  // characters needs a size of 13; with 12 the call throws and leaves the buffer as it was.
  if (length + 1 > size) {
    CException::Throw(1, false, kPlaceLangNameTooLong, kMsgPathBufferTooSmall, text);
  }
  memcpy(buffer, text, length + 1);
}

// Collects the words of ParsePhrase.
struct PhraseCollector {
  char* buffer;
  unsigned size;
  unsigned used;
  int32_t lastNumber;
};

int16_t CollectWord(intptr_t user, const char* word, uint16_t length, uint16_t /*offset*/,
                    uint16_t /*sourceLength*/, uint16_t wordNumber, uint16_t /*reserved*/,
                    uint16_t /*wordFlags*/) {
  auto* c = reinterpret_cast<PhraseCollector*>(user);
  if (wordNumber == c->lastNumber) return 0;  // another form of the same word
  c->lastNumber = wordNumber;
  if (c->size == 0) return 0;
  const unsigned last = c->size - 1;  // room for the terminating zero
  if (c->used > 0) {
    // Without room for the blank and a character the phrase is full: a word
    // is never joined to the one before it.
    if (last - c->used <= 1) return 0;
    c->buffer[c->used++] = ' ';
  }
  // A word that starts in time but does not fit whole is cut at `last`, which leaves index `last`
  // free for the zero. The zero is written after every word, so the buffer is a valid string at
  // any moment.
  for (uint16_t i = 0; i < length && c->used < last; ++i) c->buffer[c->used++] = word[i];
  c->buffer[c->used] = 0;
  return 0;
}

// Collects the value NL_ParseUser delivers into a user term.
struct UserValueCollector {
  CBUserTerm* term;
  uint16_t* skipped;
  uint16_t* valueLength;
};

int16_t CollectUserValue(intptr_t user, const void* data, uint16_t length, uint16_t skipped,
                         uint16_t valueLength) {
  auto* c = reinterpret_cast<UserValueCollector*>(user);
  c->term->SetValue(static_cast<const unsigned char*>(data), length);
  if (c->skipped) *c->skipped = skipped;
  if (c->valueLength) *c->valueLength = valueLength;
  return 1;
}

// The term as the kind a field type keeps its values in, or null.
template <typename T>
T* TermOf(CCorpusItem* term) {
  // The cast rests on the item ID alone, so the ID must match T's exactly. A null term and a term
  // of another kind both give null, and callers treat the two alike.
  return term && term->GetItemID() == T::sm_ID ? static_cast<T*>(term) : nullptr;
}
template <typename T>
const T* TermOf(const CCorpusItem* term) {
  return term && term->GetItemID() == T::sm_ID ? static_cast<const T*>(term) : nullptr;
}

}  // namespace

LanguageInfo::LanguageInfo() = default;

LanguageInfo::~LanguageInfo() { Unload(); }

// Leaves the object as it was before Construct and does nothing harmful when no module is loaded,
// so both the destructor and a repeated Construct can call it.
void LanguageInfo::Unload() {
  if (m_module.IsLoaded()) {
    if (auto* terminate =
            reinterpret_cast<NL_Terminate_t*>(m_module.TryFindProcedure("NL_Terminate"))) {
      terminate();
    }
    // The dictionary is closed only if NL_InitDictionary succeeded in Construct. Both closing
    // calls have to come before Destruct, while the module's code is still loaded.
    if (m_dictionaryOpen) {
      if (auto* done = reinterpret_cast<NL_TerminateDictionary_t*>(
              m_module.TryFindProcedure("NL_TerminateDictionary"))) {
        done();
      }
    }
  }
  m_module.Destruct();
  // The slots hold addresses inside the library just released. Once they are null, a late call
  // ends in Need's exception instead of a jump into unloaded code.
  m_entry = {};
  m_dictionaryOpen = 0;
}

// Loads the file just to question it, apart from m_module. `identifier` works both ways: if it
// holds text, the module must report exactly that text; if it is empty, it receives the module's
// identifier, cut to `identifierSize`; if it is null, any module that exports NL_GetModuleInfo is
// accepted.
bool LanguageInfo::GetModuleInfoByName(const char* file, char* identifier,
                                       unsigned identifierSize, uint32_t* value1,
                                       uint16_t* value2) {
  if (file == nullptr || *file == 0) return false;
  CSharedLibrary holder;
  try {
    CSharedLibrary self;
    ServerModule(&self);
    holder.Construct(file, &self);
  } catch (const CException&) {
    return false;  // missing or not loadable: not a candidate
  }
  auto* info = reinterpret_cast<NL_GetModuleInfo_t*>(holder.TryFindProcedure("NL_GetModuleInfo"));
  if (info == nullptr) return false;
  uint32_t v1 = 0;
  uint16_t v2 = 0;
  bool accepted;
  if (identifier != nullptr && identifier[0] != 0) {
    char own[kIdentifierRoom] = {};
    info(own, sizeof own, &v1, &v2);
    // The zero is set here, so the comparison ends inside the array whatever the module wrote.
    own[sizeof own - 1] = 0;
    accepted = strcmp(own, identifier) == 0;
  } else {
    char own[kIdentifierRoom] = {};
    info(own, sizeof own, &v1, &v2);
    own[sizeof own - 1] = 0;
    if (identifier != nullptr && identifierSize > 0) {
      strncpy(identifier, own, identifierSize - 1);
      identifier[identifierSize - 1] = 0;
    }
    accepted = true;
  }
  // Both values are written even when the identifier did not match, so a caller may rely on them
  // only after a true result.
  if (value1) *value1 = v1;
  if (value2) *value2 = v2;
  return accepted;
}

bool LanguageInfo::GetModuleInfoByID(const char* identifier, char* fileBuffer, unsigned fileSize,
                                     uint32_t* value1, uint16_t* value2) {
  if (identifier == nullptr || *identifier == 0) return false;
  char file[kFileSize];
  if (!ReadModuleOption(identifier, file, sizeof file)) return false;
  // A private copy keeps the caller's identifier constant. It is never empty here, so
  // GetModuleInfoByName compares it and does not write into it.
  char wanted[kIdentifierRoom];
  strncpy(wanted, identifier, sizeof wanted - 1);
  wanted[sizeof wanted - 1] = 0;
  if (!GetModuleInfoByName(file, wanted, sizeof wanted, value1, value2)) return false;
  if (fileBuffer != nullptr && fileSize > 0) {
    strncpy(fileBuffer, file, fileSize - 1);
    fileBuffer[fileSize - 1] = 0;
  }
  return true;
}

// The callback gets a pointer to a local buffer that the next round overwrites, so it must copy an
// identifier it wants to keep.
void LanguageInfo::EnumerateLanguageModules(LANGENUMPROC callback, intptr_t user) {
  if (callback == nullptr) return;
  CRegistryIterator it;
  it.Construct(3, g_szLanguageModulesPath);
  char name[129];
  for (;; ++it) {
    if (!it.GetName(name, sizeof name, nullptr, nullptr)) break;
    if (strcasecmp(name, kDefaultOption) != 0) callback(user, name);
  }
}

// Works through the candidates in a fixed order and keeps the first that GetModuleInfoByName
// accepts. A non-empty `identifier` binds every candidate: a hint, default or locale file with
// another identifier is refused, and so is the English one. A null `identifier` leaves just the
// hint and the English file, and no dictionary is opened.
void LanguageInfo::Construct(char* identifier, unsigned identifierSize, char* name,
                             unsigned nameSize) {
  // A module from an earlier call is shut down first. If the search then fails, the object holds
  // no module at all, not the old one.
  Unload();
  std::string chosen;
  std::string lastTried;
  uint32_t v1 = 0;
  uint16_t v2 = 0;
  // Once a file is chosen, further calls do nothing, so the steps below can offer their candidates
  // without checking. An accepted candidate also fills an empty `identifier`, and v1 and v2 then
  // belong to it, since nothing is asked after it.
  auto tryFile = [&](const std::string& file) {
    if (!chosen.empty() || file.empty()) return;
    lastTried = file;
    if (GetModuleInfoByName(file.c_str(), identifier, identifierSize, &v1, &v2)) chosen = file;
  };

  if (identifier != nullptr && identifier[0] != 0) {
    char file[kFileSize];
    if (GetModuleInfoByID(identifier, file, sizeof file, &v1, &v2)) chosen = file;
    else lastTried = identifier;
  }
  if (name != nullptr && name[0] != 0) {
    std::string file;
    if (ResolveHint(name, &file)) tryFile(file);
  }
  if (identifier != nullptr) {
    char file[kFileSize];
    if (chosen.empty() && ReadModuleOption(kDefaultOption, file, sizeof file)) tryFile(file);
    uint32_t locale = TaskLocale();
    // Each round tries the file named after the current locale and then moves to the next more
    // general one. The loop ends when a file is accepted, when there is no further locale or the
    // same one comes back, and after 16 rounds at the latest, so a cycle of locales cannot hold
    // it.
    for (int step = 0; chosen.empty() && step < 16; ++step) {
      char localeFile[64];
      if (ConvertSRVLOCtoFilename(g_szLanguageNameFormat, locale, localeFile, sizeof localeFile)) {
        tryFile(localeFile);
      }
      uint32_t next;
      if (!DowngradeSRVLOC(locale, &next, true) || next == locale) break;
      locale = next;
    }
  }
  tryFile(kEnglishFile);
  if (chosen.empty()) {
    // The message names the identifier asked for, or without one the last file tried, which at
    // this point is the English module.
    const char* insert =
        identifier != nullptr && identifier[0] != 0 ? identifier : lastTried.c_str();
    CException::Throw(1, false, kPlaceLangNoModule, kMsgNoLanguageModule, insert);
  }

  CSharedLibrary self;
  ServerModule(&self);
  m_module.Construct(chosen.c_str(), &self);
  m_value1 = v1;
  m_value2 = v2;
  Bind();

  // NL_Init, NL_Terminate and the dictionary entries are not in Bind's table; they are looked up
  // by name at the moment they are needed.
  auto* init = reinterpret_cast<NL_Init_t*>(m_module.TryFindProcedure("NL_Init"));
  if (init == nullptr) {
    // The name is copied into a string first, because the message needs it after the library
    // object has been destructed.
    std::string file = m_module.GetName();
    m_module.Destruct();
    m_entry = {};
    CException::Throw(1, false, kPlaceLangNoInit, kMsgNoEntryPoint, "NL_Init", file.c_str());
  }
  char error[kErrorSize] = {};
  if (init(error, sizeof error, 0) != 0) {
    error[sizeof error - 1] = 0;
    m_module.Destruct();  // never started: no NL_Terminate
    m_entry = {};
    CException::ThrowText(1, false, kPlaceLangInitFailed,
                          error[0] ? error : "The language module could not start.");
  }

  m_dictionaryOpen = 0;
  if (identifier != nullptr) {
    if (auto* dictionary = reinterpret_cast<NL_InitDictionary_t*>(
            m_module.TryFindProcedure("NL_InitDictionary"))) {
      char message[kErrorSize] = {};
      // A dictionary that does not open is no error: the module stays in use, the message is
      // dropped, and IsDictionaryOpen tells callers the outcome.
      if (dictionary("", message, sizeof message) == 0) m_dictionaryOpen = 1;
    }
  }
  // This step can still throw if the caller's buffer is too small. The module is loaded and
  // started by then, and it stays so until the destructor or the next Construct unloads it.
  if (name != nullptr) CopyName(m_module.GetName(), name, nameSize);
}

// A missing export is not reported here but on first use, so a module that lacks some entries
// still serves for the others.
void LanguageInfo::Bind() {
  auto bind = [this](auto& slot, const char* entry) {
    // The cast takes its type from the slot, and nothing checks that the export has that
    // signature. A new line must therefore pair the slot with the right export name.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
        m_module.TryFindProcedure(entry));
  };
  bind(m_entry.parseText, "NL_ParseText");
  bind(m_entry.parseWord, "NL_ParseWord");
  bind(m_entry.parseDate, "NL_ParseDate");
  bind(m_entry.parseTime, "NL_ParseTime");
  bind(m_entry.parseLong, "NL_ParseLong");
  bind(m_entry.parseDouble, "NL_ParseDouble");
  bind(m_entry.parseUser, "NL_ParseUser");
  bind(m_entry.datePicture, "NL_GetDatePictureString");
  bind(m_entry.timePicture, "NL_GetTimePictureString");
  bind(m_entry.longPicture, "NL_GetLongPictureString");
  bind(m_entry.doublePicture, "NL_GetDoublePictureString");
  bind(m_entry.userPicture, "NL_GetUserPictureString");
  bind(m_entry.renderDate, "NL_RenderDate");
  bind(m_entry.renderTime, "NL_RenderTime");
  bind(m_entry.renderLong, "NL_RenderLong");
  bind(m_entry.renderDouble, "NL_RenderDouble");
  bind(m_entry.renderUser, "NL_RenderUser");
  bind(m_entry.stringToKey, "NL_ConvertStringToSortKey");
  bind(m_entry.keyToString, "NL_ConvertSortKeyToString");
  bind(m_entry.isAlpha, "NL_IsAlpha");
  bind(m_entry.isLower, "NL_IsLower");
  bind(m_entry.isSpace, "NL_IsSpace");
  bind(m_entry.isUpper, "NL_IsUpper");
  bind(m_entry.toUpper, "NL_ToUpper");
  bind(m_entry.toLower, "NL_ToLower");
  bind(m_entry.strToUpper, "NL_StrToUpper");
  bind(m_entry.strToLower, "NL_StrToLower");
  bind(m_entry.createMatchPattern, "NL_CreateMatchPattern");
  bind(m_entry.getGoWords, "NL_GetDefaultGoWordsTable");
  bind(m_entry.releaseGoWords, "NL_ReleaseDefaultGoWordsTable");
  bind(m_entry.getFilteredQuery, "NL_GetFilteredQuery");
  bind(m_entry.freeFilteredQuery, "NL_FreeFilteredQuery");
  bind(m_entry.getMapOptions, "NL_GetMapOptions");
}

template <typename F>
F* LanguageInfo::Need(F* entry, const char* name, uint16_t position) const {
  if (entry == nullptr) {
    CException::Throw(1, false, position, kMsgNoEntryPoint, name,
                      m_module.IsLoaded() ? m_module.GetName() : "");
  }
  return entry;
}

// Shorthand: the entry point of a slot with its export name and raising place.
#define NL_NEED(slot, exported, number) Need(m_entry.slot, exported, kPlaceLangNeedBase + (number))

int16_t LanguageInfo::ParseField(uint16_t type, const char* text, unsigned length,
                                 uint16_t flags, FIELDVALUE* value, uint16_t* skipped,
                                 uint16_t* valueLength) {
  const uint16_t n = Clamp16(length);
  switch (type) {
    case kFieldLong:
      return NL_NEED(parseLong, "NL_ParseLong", 4)(text, n, flags, &value->value, skipped,
                                                   valueLength);
    case kFieldDouble:
      return NL_NEED(parseDouble, "NL_ParseDouble", 5)(text, n, flags, &value->real, skipped,
                                                       valueLength, &value->places);
    case kFieldDate: {
      uint16_t month = 0, day = 0, year = 0;
      const int16_t result = NL_NEED(parseDate, "NL_ParseDate", 2)(text, n, flags, &month, &day,
                                                                   &year, skipped, valueLength);
      // The value is packed whatever the result says. If the module sets none of the parts, the
      // packed form of three zeros is stored, so callers must look at the result before using the
      // value. Times are handled the same way.
      value->value = static_cast<int32_t>(PackDate(year, month, day));
      return result;
    }
    case kFieldTime: {
      uint16_t hour = 0, minute = 0, second = 0;
      const int16_t result = NL_NEED(parseTime, "NL_ParseTime", 3)(
          text, n, flags, &hour, &minute, &second, skipped, valueLength);
      value->value = static_cast<int32_t>(PackTime(hour, minute, second));
      return result;
    }
    default:
      return 0;
  }
}

void LanguageInfo::RenderField(uint16_t type, const FIELDVALUE* value, uint16_t flags,
                               char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return;
  // Emptied before anything else, so the caller finds an empty string for a type without a case
  // here, and also when Need throws.
  buffer[0] = 0;
  const uint16_t room = Clamp16(size);
  const uint32_t packed = static_cast<uint32_t>(value->value);
  switch (type) {
    case kFieldLong:
      NL_NEED(renderLong, "NL_RenderLong", 14)(value->value, flags, buffer, room);
      break;
    case kFieldDouble:
      NL_NEED(renderDouble, "NL_RenderDouble", 15)(value->real, flags, buffer, room);
      break;
    case kFieldDate:
      NL_NEED(renderDate, "NL_RenderDate", 12)(PackedMonth(packed), PackedDay(packed),
                                               PackedYear(packed), flags, buffer, room);
      break;
    case kFieldTime:
      NL_NEED(renderTime, "NL_RenderTime", 13)(PackedHour(packed), PackedMinute(packed),
                                               PackedSecond(packed), flags, buffer, room);
      break;
    default:
      break;
  }
}

int16_t LanguageInfo::ParseField(uint16_t type, const char* text, unsigned length,
                                 uint16_t flags, CCorpusItem* term, uint16_t* skipped,
                                 uint16_t* valueLength) {
  FIELDVALUE value{};
  // A term that cannot hold the type's value takes none: the whole text is
  // passed over, as when the module finds no value in it.
  auto noValue = [&]() -> int16_t {
    if (skipped) *skipped = Clamp16(length);
    if (valueLength) *valueLength = 0;
    return 0;
  };
  switch (type) {
    case kFieldText:
      // Returns without touching `skipped` or `valueLength`, unlike a term of the wrong kind, for
      // which noValue sets both.
      return 0;
    case kFieldLong:
    case kFieldDate:
    case kFieldTime: {
      CBLongTerm* t = TermOf<CBLongTerm>(term);
      if (!t) return noValue();
      const int16_t result = ParseField(type, text, length, flags, &value, skipped, valueLength);
      // The term is overwritten even when the parse reports no value; it then gets whatever
      // ParseField left in `value`, which starts at zero.
      t->m_value = value.value;
      return result;
    }
    case kFieldDouble: {
      CBDoubleTerm* t = TermOf<CBDoubleTerm>(term);
      if (!t) return noValue();
      const int16_t result = ParseField(type, text, length, flags, &value, skipped, valueLength);
      t->m_value = value.real;
      return result;
    }
    default: {
      CBUserTerm* t = TermOf<CBUserTerm>(term);
      if (!t) return noValue();
      // For user types the module delivers the value through CollectUserValue, which also sets the
      // two lengths. The collector can live on the stack because it is used only during the call.
      UserValueCollector collector{t, skipped, valueLength};
      uint16_t status = 0;
      const int16_t result = NL_NEED(parseUser, "NL_ParseUser", 6)(
          CollectUserValue, reinterpret_cast<intptr_t>(&collector), type, text, Clamp16(length),
          flags, &status);
      // Any result but 1 counts as no value. The lengths are then reset, which also covers the
      // case where the callback was never reached and they were never set.
      if (result != 1) {
        if (skipped) *skipped = Clamp16(length);
        if (valueLength) *valueLength = 0;
      }
      return result;
    }
  }
}

void LanguageInfo::RenderField(uint16_t type, const CCorpusItem* term, uint16_t flags,
                               char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = 0;
  FIELDVALUE value{};
  switch (type) {
    case kFieldText:
      return;
    case kFieldLong:
    case kFieldDate:
    case kFieldTime:
      if (const CBLongTerm* t = TermOf<CBLongTerm>(term)) {
        value.value = t->m_value;
        RenderField(type, &value, flags, buffer, size);
      }
      return;
    case kFieldDouble:
      if (const CBDoubleTerm* t = TermOf<CBDoubleTerm>(term)) {
        value.real = t->m_value;
        RenderField(type, &value, flags, buffer, size);
      }
      return;
    default:
      if (const CBUserTerm* t = TermOf<CBUserTerm>(term)) {
        // Limits the stored length to what a user value can hold, so the module is never told to
        // read more than kUserValueSize - 2 bytes.
        const uint16_t n = std::min<uint16_t>(t->m_value.m_length, kUserValueSize - 2);
        NL_NEED(renderUser, "NL_RenderUser", 16)(type, t->m_value.Bytes(), n, flags, buffer,
                                                 Clamp16(size));
      }
      return;
  }
}

// `flags` picks the picture and is also passed to the render entry, so the sample shows that very
// picture. If the module leaves the picture empty, there is none of that number, and the sample
// stays empty too.
void LanguageInfo::GetFieldPictureString(uint16_t type, uint16_t flags, char* buffer,
                                         unsigned size, char* sample, unsigned sampleSize) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = 0;
  if (sample != nullptr && sampleSize > 0) sample[0] = 0;
  const uint16_t room = Clamp16(size);
  const uint16_t sampleRoom = Clamp16(sampleSize);
  const bool wantSample = sample != nullptr && sampleSize > 0;
  switch (type) {
    case kFieldLong: {
      // For numbers the module supplies the example value itself along with the picture; dates and
      // times use the current day and clock time instead.
      int32_t example = 0;
      NL_NEED(longPicture, "NL_GetLongPictureString", 9)(flags, buffer, room, &example);
      if (buffer[0] && wantSample) {
        NL_NEED(renderLong, "NL_RenderLong", 14)(example, flags, sample, sampleRoom);
      }
      break;
    }
    case kFieldDouble: {
      double example = 0;
      NL_NEED(doublePicture, "NL_GetDoublePictureString", 10)(flags, buffer, room, &example);
      if (buffer[0] && wantSample) {
        NL_NEED(renderDouble, "NL_RenderDouble", 15)(example, flags, sample, sampleRoom);
      }
      break;
    }
    case kFieldDate: {
      NL_NEED(datePicture, "NL_GetDatePictureString", 7)(flags, buffer, room);
      if (buffer[0] && wantSample) {
        SYSDATE today;
        GetDate(&today);
        NL_NEED(renderDate, "NL_RenderDate", 12)(today.month, today.day, today.year, flags,
                                                 sample, sampleRoom);
      }
      break;
    }
    case kFieldTime: {
      NL_NEED(timePicture, "NL_GetTimePictureString", 8)(flags, buffer, room);
      if (buffer[0] && wantSample) {
        SYSTIME now;
        GetTime(&now);
        NL_NEED(renderTime, "NL_RenderTime", 13)(now.hour, now.minute, now.second, flags, sample,
                                                 sampleRoom);
      }
      break;
    }
    case kFieldText:
      break;
    default: {
      uint8_t data[512];
      uint16_t dataLength = 0;
      NL_NEED(userPicture, "NL_GetUserPictureString", 11)(type, flags, buffer, room, data,
                                                          sizeof data, &dataLength);
      if (buffer[0] && wantSample) {
        // The length reported by the module is held to the 512 bytes of `data` before it is passed
        // back for rendering.
        NL_NEED(renderUser, "NL_RenderUser", 16)(type, data, std::min<uint16_t>(dataLength, 512),
                                                 flags, sample, sampleRoom);
      }
      break;
    }
  }
}

void LanguageInfo::ParsePhrase(const char* text, unsigned length, uint16_t flags, char* buffer,
                               unsigned size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = 0;
  // The start value -1 equals no 16-bit word number, so the first word is taken even if its number
  // is 0.
  PhraseCollector collector{buffer, size, 0, -1};
  // The two lowest flag bits are set whatever the caller passes. The result is ignored: a text
  // without words simply leaves the buffer empty.
  NL_NEED(parseText, "NL_ParseText", 0)(CollectWord, reinterpret_cast<intptr_t>(&collector),
                                        text, Clamp16(length), flags | 3, nullptr, nullptr);
}

int16_t LanguageInfo::ParseText(NLWORDPROC callback, intptr_t user, const char* text,
                                unsigned length, uint16_t flags, uint16_t* consumed,
                                uint16_t* words) {
  return NL_NEED(parseText, "NL_ParseText", 0)(callback, user, text, Clamp16(length), flags,
                                               consumed, words);
}

int16_t LanguageInfo::ParseUser(NLUSERPROC callback, intptr_t user, uint16_t type,
                                const char* text, unsigned length, uint16_t flags,
                                uint16_t* consumed) {
  return NL_NEED(parseUser, "NL_ParseUser", 6)(callback, user, type, text, Clamp16(length), flags,
                                               consumed);
}

void LanguageInfo::ConvertStringToSortKey(const char* text, unsigned length, uint16_t flags,
                                          uint8_t* key, unsigned size, unsigned* keyLength) {
  if (key == nullptr || size == 0) {
    if (keyLength) *keyLength = 0;
    return;
  }
  // One byte is kept back for the zero. With a size of 10 the module gets room for 9; should it
  // report 12, the length is cut to 9 and the zero goes to key[9], the last byte.
  const uint16_t room = Clamp16(size - 1);
  uint16_t n = 0;
  NL_NEED(stringToKey, "NL_ConvertStringToSortKey", 17)(text, Clamp16(length), flags, key, room,
                                                        &n);
  n = std::min(n, room);
  key[n] = 0;
  if (keyLength) *keyLength = n;
}

void LanguageInfo::ConvertSortKeyToString(const uint8_t* key, char* buffer, unsigned size,
                                          uint16_t flags) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = 0;
  // The key carries no length of its own, so it ends at its first zero byte. A null key goes to
  // the module with length 0.
  const size_t length = key ? strlen(reinterpret_cast<const char*>(key)) : 0;
  NL_NEED(keyToString, "NL_ConvertSortKeyToString", 18)(key, Clamp16(static_cast<unsigned>(length)),
                                                        flags, buffer, Clamp16(size));
  buffer[size - 1] = 0;
}

// Compares unsigned bytes, so 0x80 sorts above 0x7F. For the keys 1 2 and 1 2 5 the shared bytes
// are equal and the result is 2 - 3 = -1. Only the sign has a meaning.
int LanguageInfo::Compare(const uint8_t* key1, unsigned length1, const uint8_t* key2,
                          unsigned length2) {
  const unsigned n = std::min(length1, length2);
  for (unsigned i = 0; i < n; ++i) {
    if (key1[i] != key2[i]) return key1[i] < key2[i] ? -1 : 1;
  }
  return static_cast<int>(length1) - static_cast<int>(length2);
}

void LanguageInfo::CreateMatchPattern(const char* text, uint16_t flags, bool translate,
                                      tagNLMATCHPATTERN* pattern) {
  // Clearing the whole pattern first is what ends the text with a zero, since strncpy copies at
  // most one byte less than the field holds. A null text leaves an empty pattern.
  memset(pattern, 0, sizeof *pattern);
  if (text != nullptr) strncpy(pattern->text, text, sizeof pattern->text - 1);
  pattern->flags = flags;
  // Has to come before the module call, which builds the low and high keys from the text as it
  // stands then.
  if (translate) TranslateWildcardsToTokens(pattern->text, sizeof pattern->text - 1);
  NL_NEED(createMatchPattern, "NL_CreateMatchPattern", 27)(pattern);
  // StrMatch reads as many key bytes as these lengths say, so they are held to the size of the
  // arrays.
  pattern->lowLength = std::min<uint16_t>(pattern->lowLength, sizeof pattern->lowKey);
  pattern->highLength = std::min<uint16_t>(pattern->highLength, sizeof pattern->highKey);
}

// Works in two steps: a cheap check against the range from low to high key, then a conversion of
// the key back to text for the wildcard match. False with a comparison of 0 means that the key
// lies in the range but its text does not match, so a scan in key order may still find matches
// further on.
bool LanguageInfo::StrMatch(const uint8_t* key, const tagNLMATCHPATTERN* pattern,
                            int* comparison) {
  const unsigned length = static_cast<unsigned>(strlen(reinterpret_cast<const char*>(key)));
  int order = 0;
  if (Compare(key, length, pattern->lowKey, pattern->lowLength) < 0) order = -1;
  else if (Compare(key, length, pattern->highKey, pattern->highLength) > 0) order = 1;
  if (comparison) *comparison = order;
  if (order != 0) return false;
  char text[129];
  text[0] = 0;
  // The pattern's own flags are used, so the key is turned back under the same flags that the
  // pattern was made with.
  NL_NEED(keyToString, "NL_ConvertSortKeyToString", 18)(key, Clamp16(length), pattern->flags,
                                                        text, sizeof text);
  text[sizeof text - 1] = 0;
  char wanted[sizeof pattern->text];
  memcpy(wanted, pattern->text, sizeof wanted);
  wanted[sizeof wanted - 1] = 0;
  return StrMatch(wanted, text);
}

// Matches without recursion by remembering only the latest run. Take the pattern a, run, c and the
// text "abcc": the run first stands for nothing, grows over "b", and c matches the third letter;
// text is left over, so the run grows once more and c matches the last letter.
bool LanguageInfo::StrMatch(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  const char* resume = nullptr;  // pattern after the last token 3
  const char* mark = nullptr;    // text position that token 3 stood for
  while (*t) {
    if (*p == kNLTokenRun) {
      resume = ++p;
      mark = t;
      if (*p == 0) return true;  // a final run takes the rest of the text
      continue;
    }
    if (*p != 0 && (*p == kNLTokenOne || *p == *t)) {
      ++p;
      ++t;
      continue;
    }
    // Without an earlier run there is nothing to stretch, so the first mismatch decides.
    if (resume == nullptr) return false;
    // The latest run takes in one more character and the rest of the pattern starts over behind
    // it. Each retry moves `mark` forward, so the loop is sure to end.
    p = resume;
    t = ++mark;
  }
  // The text is used up: only runs (which may be empty) may remain.
  while (*p == kNLTokenRun) ++p;
  return *p == 0;
}

// Stops at `length` or at a zero byte, whichever comes first, and a null text has no wildcards.
// The three methods below use the same limits.
bool LanguageInfo::HasWildcards(const char* text, unsigned length) {
  for (unsigned i = 0; text && i < length && text[i]; ++i) {
    if (text[i] == '?' || text[i] == '*') return true;
  }
  return false;
}

bool LanguageInfo::HasWildcardTokens(const char* text, unsigned length) {
  for (unsigned i = 0; text && i < length && text[i]; ++i) {
    if (text[i] == kNLTokenOne || text[i] == kNLTokenRun) return true;
  }
  return false;
}

// Replaces one byte by one byte in place, so the length stays the same. There is no escape: every
// '?' and '*' within the limits becomes a token.
void LanguageInfo::TranslateWildcardsToTokens(char* text, unsigned length) {
  for (unsigned i = 0; text && i < length && text[i]; ++i) {
    if (text[i] == '?') text[i] = kNLTokenOne;
    else if (text[i] == '*') text[i] = kNLTokenRun;
  }
}

void LanguageInfo::TranslateTokensToWildcards(char* text, unsigned length) {
  for (unsigned i = 0; text && i < length && text[i]; ++i) {
    if (text[i] == kNLTokenOne) text[i] = '?';
    else if (text[i] == kNLTokenRun) text[i] = '*';
  }
}

uint16_t LanguageInfo::ToLower(uint16_t c) { return NL_NEED(toLower, "NL_ToLower", 24)(c); }

uint16_t LanguageInfo::ToUpper(uint16_t c) { return NL_NEED(toUpper, "NL_ToUpper", 23)(c); }

bool LanguageInfo::IsUpper(uint16_t c) { return NL_NEED(isUpper, "NL_IsUpper", 22)(c) != 0; }

void LanguageInfo::StrToLower(char* text) {
  // A null text returns before the entry point is looked up, so it raises nothing even if the
  // module lacks NL_StrToLower.
  if (text != nullptr) NL_NEED(strToLower, "NL_StrToLower", 26)(text);
}

int16_t LanguageInfo::GetDefaultGoWordsTable(const char** table, char* buffer, unsigned size) {
  return NL_NEED(getGoWords, "NL_GetDefaultGoWordsTable", 28)(table, buffer, Clamp16(size));
}

void LanguageInfo::ReleaseDefaultGoWordsTable() {
  NL_NEED(releaseGoWords, "NL_ReleaseDefaultGoWordsTable", 29)();
}

int16_t LanguageInfo::GetMapOptions(const char* label, uint16_t childCount, uint16_t* count,
                                    uint16_t* showFlags) {
  return NL_NEED(getMapOptions, "NL_GetMapOptions", 32)(label, childCount, count, showFlags);
}

int16_t LanguageInfo::GetFilteredQuery(const char* query, char** filtered, char* errorBuffer,
                                       unsigned size) {
  return NL_NEED(getFilteredQuery, "NL_GetFilteredQuery", 30)(query, filtered, errorBuffer,
                                                              Clamp16(size));
}

void LanguageInfo::FreeFilteredQuery(char* filtered) {
  // The call needs the module to be loaded still: after Unload the slot is null and a non-null
  // pointer raises an exception. A null pointer is accepted at any time.
  if (filtered != nullptr) NL_NEED(freeFilteredQuery, "NL_FreeFilteredQuery", 31)(filtered);
}
