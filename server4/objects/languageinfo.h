// LanguageInfo: the language module of a corpus. It finds the module (by its
// registered identifier, the corpus's file-name hint, the "Default" option,
// the task's locale and finally English), loads and binds it, and wraps its
// entry points for the rest of the server: character classes, case mapping,
// sort keys, word breaking, typed field values, match patterns and the query
// filter. One object per open corpus; it owns the loaded module and is not
// copyable. Errors raise CException (code 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nl_api.h"
#include "shared/locks.h"
#include "shared/sharedlib.h"

// A typed field value: a long, a packed date or a packed time in `value`, a
// double in `real` with its decimal places in `places`.
struct FIELDVALUE {
  int32_t value;
  double real;
  uint16_t places;
};

// Field types.
enum : uint16_t {
  kFieldText = 1,
  kFieldLong = 2,
  kFieldDouble = 3,
  kFieldDate = 4,
  kFieldTime = 5,
  kFieldFirstUser = 6,
};

// Called once per installed module with its identifier.
typedef void (*LANGENUMPROC)(intptr_t user, const char* identifier);

// Registry key of the installed modules: one option per module identifier
// whose value is the module's file; "Default" names the default module.
extern const char g_szLanguageModulesPath[];

class LanguageInfo {
 public:
  LanguageInfo();
  ~LanguageInfo();
  LanguageInfo(const LanguageInfo&) = delete;
  LanguageInfo& operator=(const LanguageInfo&) = delete;

  // Chooses, loads and starts a module. `identifier` (may be null) asks for
  // a module and receives the identifier of the one chosen; `name` (may be
  // null) is the corpus's file-name hint and receives the chosen file's name.
  // No candidate: code 1, message 4190. The module's NL_Init refusing: the
  // module is unloaded and code 1 raised with its reason.
  void Construct(char* identifier, unsigned identifierSize, char* name, unsigned nameSize);

  // Whether `file` is a module (with the identifier asked for, when
  // `identifier` holds one; else the module's identifier is written there).
  static bool GetModuleInfoByName(const char* file, char* identifier, unsigned identifierSize,
                                  uint32_t* value1, uint16_t* value2);
  // The registered file of a module identifier, when it is a module.
  static bool GetModuleInfoByID(const char* identifier, char* fileBuffer, unsigned fileSize,
                                uint32_t* value1, uint16_t* value2);
  static void EnumerateLanguageModules(LANGENUMPROC callback, intptr_t user);

  // Typed field values (types 2 to 5; other types parse and render nothing).
  int16_t ParseField(uint16_t type, const char* text, unsigned length, uint16_t flags,
                     FIELDVALUE* value, uint16_t* skipped, uint16_t* valueLength);
  void RenderField(uint16_t type, const FIELDVALUE* value, uint16_t flags, char* buffer,
                   unsigned size);
  // The same into and from a term item's value: a long term for types 2, 4
  // and 5, a double term for type 3, a user term for types 6 and above
  // (through NL_ParseUser and NL_RenderUser); type 1 and a term of another
  // kind parse and render nothing. A term of another kind, or a user value
  // the module does not deliver, leaves `skipped` at `length` and
  // `valueLength` at 0.
  int16_t ParseField(uint16_t type, const char* text, unsigned length, uint16_t flags,
                     class CCorpusItem* term, uint16_t* skipped, uint16_t* valueLength);
  void RenderField(uint16_t type, const class CCorpusItem* term, uint16_t flags, char* buffer,
                   unsigned size);
  // Picture number `flags` of a type, and a sample rendered with it when a
  // sample buffer is given.
  void GetFieldPictureString(uint16_t type, uint16_t flags, char* buffer, unsigned size,
                             char* sample, unsigned sampleSize);

  // The words of a text separated by single blanks, cut to the buffer.
  void ParsePhrase(const char* text, unsigned length, uint16_t flags, char* buffer,
                   unsigned size);
  int16_t ParseText(NLWORDPROC callback, intptr_t user, const char* text, unsigned length,
                    uint16_t flags, uint16_t* consumed, uint16_t* words);
  int16_t ParseUser(NLUSERPROC callback, intptr_t user, uint16_t type, const char* text,
                    unsigned length, uint16_t flags, uint16_t* consumed);

  // At most size - 1 key bytes, zero-terminated; the length through
  // `keyLength` when given.
  void ConvertStringToSortKey(const char* text, unsigned length, uint16_t flags, uint8_t* key,
                              unsigned size, unsigned* keyLength);
  // The text a zero-terminated key stands for.
  void ConvertSortKeyToString(const uint8_t* key, char* buffer, unsigned size, uint16_t flags);
  // Bytes over the shorter length; when equal there, the shorter key first.
  static int Compare(const uint8_t* key1, unsigned length1, const uint8_t* key2,
                     unsigned length2);

  // A match pattern of at most 49 characters of `text`; with `translate`,
  // '?' and '*' become the wildcard tokens first.
  void CreateMatchPattern(const char* text, uint16_t flags, bool translate,
                          tagNLMATCHPATTERN* pattern);
  // Whether an index key (zero-terminated) matches the pattern; `comparison`
  // is negative below the pattern's keys, positive above them, else 0.
  bool StrMatch(const uint8_t* key, const tagNLMATCHPATTERN* pattern, int* comparison);
  // Wildcard match of a text: token 2 one character, token 3 any run.
  static bool StrMatch(const char* pattern, const char* text);

  static bool HasWildcards(const char* text, unsigned length);
  static bool HasWildcardTokens(const char* text, unsigned length);
  static void TranslateWildcardsToTokens(char* text, unsigned length);
  static void TranslateTokensToWildcards(char* text, unsigned length);

  uint16_t ToLower(uint16_t c);
  uint16_t ToUpper(uint16_t c);
  bool IsUpper(uint16_t c);
  void StrToLower(char* text);
  int16_t GetDefaultGoWordsTable(const char** table, char* buffer, unsigned size);
  void ReleaseDefaultGoWordsTable();
  int16_t GetMapOptions(const char* label, uint16_t childCount, uint16_t* count,
                        uint16_t* showFlags);
  int16_t GetFilteredQuery(const char* query, char** filtered, char* errorBuffer,
                           unsigned size);
  void FreeFilteredQuery(char* filtered);

  const CSharedLibrary& GetModule() const { return m_module; }
  uint32_t GetModuleValue1() const { return m_value1; }
  uint16_t GetModuleValue2() const { return m_value2; }
  bool IsDictionaryOpen() const { return m_dictionaryOpen != 0; }
  void SeizeLock() { m_lock.Seize(); }
  void ReleaseLock() { m_lock.Release(); }

 private:
  // The entry points bound when the module is loaded, in this order; a name
  // the module does not export stays null.
  struct EntryPoints {
    NL_ParseText_t* parseText;
    NL_ParseWord_t* parseWord;
    NL_ParseDate_t* parseDate;
    NL_ParseTime_t* parseTime;
    NL_ParseLong_t* parseLong;
    NL_ParseDouble_t* parseDouble;
    NL_ParseUser_t* parseUser;
    NL_GetDatePictureString_t* datePicture;
    NL_GetTimePictureString_t* timePicture;
    NL_GetLongPictureString_t* longPicture;
    NL_GetDoublePictureString_t* doublePicture;
    NL_GetUserPictureString_t* userPicture;
    NL_RenderDate_t* renderDate;
    NL_RenderTime_t* renderTime;
    NL_RenderLong_t* renderLong;
    NL_RenderDouble_t* renderDouble;
    NL_RenderUser_t* renderUser;
    NL_ConvertStringToSortKey_t* stringToKey;
    NL_ConvertSortKeyToString_t* keyToString;
    NL_CharTest_t* isAlpha;
    NL_CharTest_t* isLower;
    NL_CharTest_t* isSpace;
    NL_CharTest_t* isUpper;
    NL_CharMap_t* toUpper;
    NL_CharMap_t* toLower;
    NL_StrMap_t* strToUpper;
    NL_StrMap_t* strToLower;
    NL_CreateMatchPattern_t* createMatchPattern;
    NL_GetDefaultGoWordsTable_t* getGoWords;
    NL_ReleaseDefaultGoWordsTable_t* releaseGoWords;
    NL_GetFilteredQuery_t* getFilteredQuery;
    NL_FreeFilteredQuery_t* freeFilteredQuery;
    NL_GetMapOptions_t* getMapOptions;
  };

  void Unload();
  void Bind();
  // The bound entry point, or code 1 with message 104 when the module lacks
  // it: the server never calls through a null pointer.
  template <typename F>
  F* Need(F* entry, const char* name, uint16_t position) const;

  CMutex m_lock;
  uint16_t m_dictionaryOpen = 0;
  uint32_t m_value1 = 0;
  uint16_t m_value2 = 0;
  CSharedLibrary m_module;
  EntryPoints m_entry = {};
};
