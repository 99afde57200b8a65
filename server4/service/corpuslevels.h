// Levels, the level cache, unique ids and the text seed of an open corpus
// (corpuslevels.cc, levelcache.cc). Of the corpus it needs its transactions,
// item caches, access mode, language module, old master, caches and slow set.
#pragma once

#include <cstdint>
#include <vector>

#include "absrv4sb.h"
#include "server4/storage/values/crpid.h"

class CCorpus;

// A corpus holds at most this many levels.
constexpr uint16_t kMaxLevels = 255;

// The corpus owns one and hands it itself at construction; it lives and
// dies with the corpus.
class CCorpusLevels {
 public:
  explicit CCorpusLevels(CCorpus& corpus) : m_corpus(corpus) {}
  CCorpusLevels(const CCorpusLevels&) = delete;
  CCorpusLevels& operator=(const CCorpusLevels&) = delete;

  CCorpus& GetCorpus() const { return m_corpus; }

  // `count` ids of unique-id space `space` (2 for schema items: 3 for a
  // level, 2 for a field, 1 for a resource), the first returned; and the
  // counter moved past an id of this corpus.
  SCrpID GetNextUniqueID(uint16_t space, uint16_t count);
  void SetNextUniqueID(uint16_t space, const SCrpID* id);

  // The level entry points' work, inside their frame. Names are
  // zero-terminated; names handed back are cut to 127 characters (buffers
  // of 128 bytes). The records are checked and converted as formats.h says.
  // Adds `name` immediately above `beforeName`: code 4, message 4117 for a
  // name in use; 5/4120 for no level `beforeName`; 1/4122 past 255 levels.
  // A failed add leaves no level behind.
  void AddLevel(const char* name, const char* beforeName, const tagCRPSTYLE* style,
                const tagCRPPARA* para, const tagCRPCHARA* chara, tagCRPID* idOut,
                uint16_t* depthOut, uint32_t* revisionOut);
  void ReadLevelByName(const char* name, tagCRPID* idOut, uint16_t* depthOut, tagCRPSTYLE* styleOut,
                       tagCRPPARA* paraOut, tagCRPCHARA* charaOut, uint32_t* revisionOut);
  void ReadLevelAtDepth(uint16_t depth, char* nameOut, tagCRPID* idOut, tagCRPSTYLE* styleOut,
                        tagCRPPARA* paraOut, tagCRPCHARA* charaOut, uint32_t* revisionOut);
  void ReadLevel(const tagCRPID* id, char* nameOut, uint16_t* depthOut, tagCRPSTYLE* styleOut,
                 tagCRPPARA* paraOut, tagCRPCHARA* charaOut, uint32_t* revisionOut);
  void WriteLevel(const tagCRPID* id, const tagCRPSTYLE* style, const tagCRPPARA* para,
                  const tagCRPCHARA* chara, uint32_t* revisionOut);

  // The id of the level called `name` (code 5, message 4120 when none).
  tagCRPID _LevelIDGet(const char* name);
  // The level's whole name (up to 255 characters and a zero) into `out`;
  // code 5, message 4121 when no level has the id.
  void _LevelNameGet(const tagCRPID* id, char* out);
  // Replaces the level's style block (kStyleBlockSize bytes) under a lock of
  // the level in the corpus lock file.
  void _LevelStyleWrite(const tagCRPID* id, const void* data, uint16_t length);
  // Writes the formatting of a new corpus's root level (RootLevelFormats)
  // as the style block of level `id`.
  void _LevelWriteRootFormats(const tagCRPID* id);
  // Renames a level; the new name keeps 127 characters. Code 4, message
  // 1017 when a level has the new name already.
  void _LevelRename(const char* oldName, const char* newName);
  // Removes a level and its three containers; code 1, message 4157 while a
  // heading opens the level. The level cache is left for the caller to
  // refresh.
  void _LevelDelete(const tagCRPID* id);
  // Lists level names to `callback`, centred on the best match of `start`
  // with `before` levels ahead of it; flags 1 on the best match, 2 on the
  // corpus's first level, 4 on its last. A zero answer ends the listing.
  // Returns 0, or 2 (message 1007 in the error buffer) when nothing was
  // listed.
  using LEVELLISTPROC = uint16_t (*)(intptr_t userData, uint16_t flags, const char* name);
  uint16_t _LevelList(const char* start, uint16_t before, int forward, LEVELLISTPROC callback,
                      intptr_t userData, char* errorBuffer);

  // The level cache: level ids by depth, rebuilt when the change counter
  // moved. UpdateLevelCacheID moves it after levels are added or removed.
  void UpdateLevelCacheID() { ++m_levelChangeCount; }
  // Rebuilds the table from the stored levels; a corpus with more than 255
  // levels is damaged (code 1, message 4133).
  void RefreshLevelCacheNoLock();
  // Depth (1 = the top level) of a level through `depthOut`, also returned;
  // code 5, message 1002 for an id that is no level even after a refresh.
  uint16_t GetDepthOfLevel(const tagCRPID* level, uint16_t* depthOut);
  // After the levels of a shadow corpus were reconciled: headings take
  // their slow path and the index is taken to need an update.
  void LevelsReconciled();

  // The 2048-byte table record texts of compression level 2 are compressed
  // with: the corpus's own, or one built from the language module's default
  // word list. Built once, kept while the corpus is open.
  const unsigned char* GetTextSeed();
  // The table imploded, and its size in bytes.
  const unsigned char* GetTextCompSeed();
  uint16_t GetTextCompSeedSize();

  // Levels by depth (1 = the top level), walked in position order.
  uint16_t GetMaxLevelDepth();
  // Code 1, message 1003 for depth 0 or below the deepest level.
  void GetLevelIdAtDepth(uint16_t depth, tagCRPID* out);
  // The number of levels the cache holds.
  uint16_t GetNumLevels() const { return m_numLevels; }

  // Forgets the text seed and its imploded form; both are read again when
  // next asked for (after a new table was stored).
  void DropTextSeeds() {
    m_textSeed.clear();
    m_textCompSeed.clear();
  }

 private:
  CCorpus& m_corpus;
  uint16_t m_numLevels = 0;
  uint16_t m_levelChangeCount = 0;
  uint16_t m_levelRefreshCount = 0xffff;  // the change count at the last refresh
  uint16_t m_levelLastFound = 0;          // table index of the last depth found
  tagCRPID m_levelIds[kMaxLevels] = {};   // by depth - 1; m_numLevels valid
  bool LevelCacheStale() const { return m_levelChangeCount != m_levelRefreshCount; }
  std::vector<unsigned char> m_textSeed;
  std::vector<unsigned char> m_textCompSeed;
};
