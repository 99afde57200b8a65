// CQueryBuilder: turns the text of a query into a query tree for one open
// corpus.
//
// The builder is a CQueryParser: the parser checks the grammar and reports
// every operator and text operand to Message, which creates, links and
// completes the tree's nodes. Names of fields, levels, headings and records
// are resolved while the text is read, so a name that is not there is a
// syntax error at its position. Text operands are broken into terms by the
// corpus's language module (querytext.cc).
//
// A builder lives on the stack for one CreateTree call. Every node it makes
// comes from the corpus heap; the texts nodes own are arrays from new[]. A
// text that does not parse still gives a tree, carrying the error's text;
// other failures raise CException and give no tree. Texts taken from the
// query go into buffers of known size (names 128, phrases 128, user values
// 512, error texts 512) or into new ones of the text's own length.
#pragma once

#include <cstdint>

#include "arbor_types.h"
#include "server4/objects/languageinfo.h"
#include "shared/parser/queryparser.h"

class CCorpus;
class CQueryTree;
class CQueryTreeNode;
class CQueryRangeNode;
class CQueryDomainNode;

class CQueryBuilder : public CQueryParser {
 public:
  // Nodes that may stand inside one another (pushed operators): the 31st
  // raises code 1, message 37.
  enum : unsigned { kMaxDepth = 30 };
  // Buffers of the builder: a field or level name as the query names it, a
  // normalised whole-value phrase, a user-type value.
  enum : unsigned { kNameSize = 128, kPhraseSize = 128, kUserValueSize = 512 };
  // Syntax errors the builder raises itself, after the parser's 1 to 23.
  enum : uint16_t {
    BE_EMBEDDED = 24,       // the text of an error operator
    BE_NOFIELD = 25,        // names that are not there, by kind
    BE_NOHIGHLIGHTER,
    BE_NOGROUP,
    BE_NOBOOKMARK,
    BE_NODESTINATION,
    BE_NOLEVEL,
    BE_NOPATH,              // 31
    BE_WILDVALUE,           // a comparison value with wildcards or open parts
    BE_WILDFIELD,           // a term in a field whose name has wildcards
    BE_WILDITEM,            // a term in another item whose name has wildcards
    BE_WILDPATH,            // 35: a wildcard in a heading path of tocnode
    BE_PATHTOODEEP,
    BE_NOTHERE,
    BE_FIELDID,             // 38: ids that name nothing of the kind
    BE_HIGHLIGHTERID,
    BE_GROUPID,
    BE_LEVELID,
    BE_BOOKMARKID,
    BE_DESTINATIONID,
    BE_TOCRECORD,           // 44
    BE_NOTDATE,             // 45: typed terms that are not of their type
    BE_NOTTIME,
    BE_NOTLONG,
    BE_NOTDOUBLE,
    BE_NOUSERVALUE,         // 49
    BE_PROXIMITYFIELD,      // 50
    BE_RANKEDFIELD,         // 51
    kErrorCount,
  };

  CQueryBuilder();
  ~CQueryBuilder() override;

  // A new tree for `text` (the caller's). A text that does not parse gives
  // a tree carrying the error; other failures raise and give no tree.
  CQueryTree* CreateTree(CCorpus* corpus, const char* text);
  // The same tree as it comes from the text, before Optimize and Setup.
  CQueryTree* BuildTree(CCorpus* corpus, const char* text);

  void Reset() override;
  uint16_t Message(int code, int phase, unsigned start, unsigned length, unsigned count,
                   PARAMINFO* params) override;

  // Links `node` (which the tree owns from here) below the current parent,
  // or makes it the root; with `push` it becomes the current parent.
  // `position` is where a refusal (error 9) is reported.
  void AddNode(CQueryTreeNode* node, int push, unsigned position);
  void PushParent();
  void PopParent();

  // A section of the query text with escapes resolved and unescaped '?' and
  // '*' as the wildcard tokens: a new text, or into `buffer`
  // (length + 1 bytes).
  char* GetText(unsigned position, unsigned length);
  void GetText(unsigned position, unsigned length, char* buffer);

  void GetFieldIDAndName(const PARAMINFO* param, uint16_t fieldClass, uint16_t errorUnknown,
                         uint16_t errorWrongClass);
  void GetLevelIDAndName(const PARAMINFO* param);
  // The text of a failed parse into the tree: `text`, or the text of the
  // recorded error when null.
  void ProcessError(const char* text);

  // Text operands (querytext.cc): the node to add for the operand, or null
  // when its nodes were added already or it set a comparison bound.
  CQueryTreeNode* ParseText(unsigned position, unsigned length);
  // Receives each word of an operand from the language module.
  static int16_t ParseTextCallback(intptr_t builder, const char* word, uint16_t length,
                                   uint16_t offset, uint16_t sourceLength, uint16_t wordNumber,
                                   uint16_t reserved, uint16_t wordFlags);
  // Receives each value of a user-type operand from the language module.
  static int16_t ParseUserCallback(intptr_t builder, const void* value, uint16_t length,
                                   uint16_t offset, uint16_t textLength);
  // The term node of one typed value (types 2 to 5) holding `text` (new[],
  // taken over): a long, a date or time pattern, or the range around a
  // double.
  CQueryTreeNode* MakeValueNode(uint16_t type, const FIELDVALUE& value, char* text);

  // Message numbers by error code; 0 where an error has no message.
  static const uint16_t s_unErrorToID[kErrorCount];

  // State that tests look at.
  CQueryTree* GetTree() const { return m_pTree; }
  CQueryTreeNode* GetRoot() const { return m_pRoot; }
  CQueryTreeNode* GetCurrentParent() const { return m_pCurrentParent; }
  unsigned GetDepth() const { return m_nStackDepth; }
  const char* GetFieldName() const { return m_szFieldName; }
  const tagCRPID& GetCurrentFieldID() const { return m_currentFieldId; }
  // Starts a build without text: the tree made and the state reset, as
  // CreateTree does before the parse. Finish hands the tree over.
  void Begin(CCorpus* corpus);
  CQueryTree* Finish();

 private:
  // Texts that nodes own are arrays from new[]: `size` bytes, or code 1,
  // message 101.
  static char* NewText(size_t size);
  // A terminated copy of `length` characters.
  static char* HeapCopy(const char* text, size_t length);
  static void FreeText(char*& text);
  void DeleteNode(CQueryTreeNode*& node);
  // Drops everything the builder still owns (the tree, the nodes below the
  // root, the pending range node, the scratch texts).
  void Abandon();

  CQueryTreeNode* NewNode(uint16_t op);
  CQueryTreeNode* NewIntNode(uint16_t op, uint32_t value);
  CQueryRangeNode* NewRangeNode(uint16_t fieldType);
  void ResetField();
  void ReadDefaultFieldInfo();
  bool IsRanked() const;
  void SetLabel(CQueryTreeNode* node, const PARAMINFO* param);
  char* BuildHeadingPath(unsigned count, const PARAMINFO* params);
  void ResolveTocNode(unsigned count, const PARAMINFO* params);
  uint16_t BeginOperator(int code, unsigned start, unsigned length, unsigned count,
                         PARAMINFO* params);
  void EndOperator(int code, unsigned start, unsigned length);

  // querytext.cc
  CQueryTreeNode* ParseWholeValue();
  void ParseWords(unsigned position);
  void ParseValues(unsigned position);
  void ParseUserValues(unsigned position, unsigned length);
  int16_t AddWord(const char* word, uint16_t length, uint16_t offset, uint16_t wordNumber,
                  uint16_t wordFlags);
  int16_t AddUserValue(const void* value, uint16_t length, uint16_t offset,
                       uint16_t textLength);
  // A failure inside a language-module callback: its code, the error text
  // kept in the tree.
  int16_t CallbackFailure(const class CException& e);
  void SetRangeBound(char* text);
  uint16_t TextFlags() const;

  CCorpus* m_pCorpus = nullptr;
  CQueryTree* m_pTree = nullptr;
  CQueryTreeNode* m_pRoot = nullptr;
  CQueryTreeNode* m_pCurrentParent = nullptr;
  CQueryTreeNode* m_parentStack[kMaxDepth] = {};
  uint16_t m_nStackDepth = 0;
  tagCRPID m_defaultFieldId = {};
  tagCRPID m_currentFieldId = {};
  char m_szFieldName[kNameSize] = {};
  uint16_t m_wFieldType = 0;
  uint16_t m_wFieldFlags = 0;
  uint16_t m_wFieldClass = 0;
  tagCRPID m_partitionId = {};
  uint16_t m_fPartitionGiven = 0;
  uint16_t m_nSortTop = 0;
  uint16_t m_nTermAdded = 0;
  CQueryRangeNode* m_pPendingRange = nullptr;
  char* m_pszScratchText = nullptr;
  char* m_pszScratchBuffer = nullptr;
  uint16_t m_fUpperBound = 0;
  uint16_t m_fFieldContext = 0;
  uint16_t m_fWildName = 0;
  // Proximity operators open around the current node (nested ones count),
  // and the node of the approxphrase that opened one, if any.
  uint16_t m_nProximity = 0;
  CQueryTreeNode* m_pPhraseNode = nullptr;
  CQueryDomainNode* m_pDomainNode = nullptr;
  unsigned m_domainStart = 0;
  uint16_t m_nLastWord = 0xFFFF;
  uint16_t m_fAlternatives = 0;
  // The or-node of the alternatives is the whole query.
  uint16_t m_fAlternativesAtTop = 0;
  // Values the module reported for a user-type operand.
  uint16_t m_nUserValues = 0;
  // Where the operand being parsed starts in the query text: positions the
  // language module reports are relative to it.
  unsigned m_operandStart = 0;
  // The label of a group, destination or bookmark, whose node is made at
  // its end.
  char* m_pszPendingLabel = nullptr;
  // Set when a callback met a syntax error, so that the parse ends with it.
  uint16_t m_fCallbackSyntaxError = 0;
};
