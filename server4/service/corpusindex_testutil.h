// Helpers of the tests that write records into a corpus over a real file and
// index them: a corpus whose text field keeps word positions, records
// written after one another (optionally at a level), rewritten and deleted,
// levels added above the root, and the field blocks of a record stream.
// Test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server4/service/corpus_testutil.h"
#include "server4/service/formats.h"
#include "server4/service/record.h"

namespace corpus_test {

// The text field of these corpora keeps word positions (offsets).
inline constexpr uint16_t kTextFlags = 5 | 0x10;

// A field block as the record stream writes it: code 16, sub-code 0 (on)
// or 1 (off), a length byte, then the compressed id (here every part below
// 128, or absent).
inline std::string FieldMark(const tagCRPID& id, bool on) {
  std::string data(1, '\0');
  unsigned flags = 0;
  for (int i = 0; i < 4; ++i) {
    if (id.part[i] == 0) continue;
    flags |= 2u << (2 * i);
    data += static_cast<char>(id.part[i]);
  }
  data[0] = static_cast<char>(flags);
  return std::string{16, static_cast<char>(on ? 0 : 1), static_cast<char>(data.size())} + data;
}

// Writes `text` into `r` (a record just made or opened again in `corpus`)
// and closes it with `level` (null: none); `r` is deleted, also when a step
// throws. Returns the record's id.
inline SCrpID CloseRecord(CCorpus* corpus, CRecord* r, const std::string& text,
                          const tagCRPID* level = nullptr) {
  tagCRPID out{};
  tagCRPID levelId = level ? *level : tagCRPID{};
  try {
    r->Write(text.data(), static_cast<uint32_t>(text.size()));
    corpus->Records()._RecordClose(r->m_Item, level ? &levelId : nullptr, &out);
  } catch (...) {
    r->m_Item.DropWriter();
    delete r;
    throw;
  }
  delete r;
  return SCrpID(out);
}

// A new record of `corpus` after `place` (null: first) with `text`, closed
// with `level` (null: none).
inline SCrpID AddRecord(CCorpus* corpus, const std::string& text, const tagCRPID* level = nullptr,
                        const tagCRPID* place = nullptr) {
  auto* r = new CRecord(corpus, nullptr, nullptr);
  corpus->Records()._RecordNew(r->m_Item, place, nullptr);
  return CloseRecord(corpus, r, text, level);
}

// A level of `corpus` immediately above `before`, with the root level's
// formats.
inline SCrpID AddLevel(CCorpus* corpus, const char* name, const char* before = "Root") {
  tagCRPSTYLE style;
  tagCRPPARA para;
  tagCRPCHARA chara;
  RootLevelFormats(style, para, chara);
  tagCRPID id{};
  uint16_t depth = 0;
  uint32_t revision = 0;
  corpus->Levels().AddLevel(name, before, &style, &para, &chara, &id, &depth, &revision);
  return SCrpID(id);
}

// A new corpus over a file of its own with its text field made.
class IndexedCorpusTest : public FileCorpusTest {
 protected:
  void SetUp() override {
    FileCorpusTest::SetUp();
    corpus = OpenCorpus();
    CTransaction* changes = corpus->GetChangesTransaction();
    CASubTransaction level(changes);
    tagCRPID text{};
    corpus->Fields()._FieldCreate("\001txt", 1, 1, kTextFlags, 0, nullptr, &text, nullptr, 0);
    corpus->SetTextID(text);
    level.Commit();
  }

  // A new record after `place` of level `level` (null: none) with `text`.
  SCrpID Add(const std::string& text, const tagCRPID* level = nullptr,
             const tagCRPID* place = nullptr) {
    return AddRecord(corpus, text, level, place);
  }
  void Rewrite(const SCrpID& id, const std::string& text, const tagCRPID* level = nullptr) {
    auto* r = new CRecord(corpus, nullptr, nullptr);
    corpus->Records()._RecordOpen(r->m_Item, &id);
    CloseRecord(corpus, r, text, level);
  }
  void Delete(const SCrpID& id) {
    CBRecord item(corpus->GetChangesTransaction());
    item.m_id = id;
    // As the entry point finds it: by id, then by tumbler.
    ASSERT_TRUE(item.Retrieve(0));
    ASSERT_TRUE(item.Retrieve(1));
    corpus->Records()._RecordDelete(item);
  }
  CTumbler TumblerOf(const SCrpID& id) {
    CTumbler t;
    corpus->Records()._RecordTumblerGet(&id, t, nullptr);
    return t;
  }
  // A level immediately above `before`.
  SCrpID AddLevel(const char* name, const char* before = "Root") {
    return corpus_test::AddLevel(corpus, name, before);
  }
  // A field definition made in its own level of the changes transaction.
  tagCRPID AddField(const char* name, uint16_t fieldClass, uint16_t type, uint16_t flags) {
    CASubTransaction level(corpus->GetChangesTransaction());
    tagCRPID id{};
    corpus->Fields()._FieldCreate(name, fieldClass, type, flags, 0, nullptr, &id, nullptr, 0);
    level.Commit();
    return id;
  }
  void Commit() { corpus->Commit(nullptr, 0, 3); }

  CCorpus* corpus = nullptr;
};

}  // namespace corpus_test
