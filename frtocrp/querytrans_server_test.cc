// What the version-4 server's query parser answers to the translator's
// output: the words both know parse, and the words the translator writes
// that the parser does not register ("stem", "thesaurus", "note", "popup")
// fail there, so a translated query is a syntax check on import and no
// more.
#include <gtest/gtest.h>

#include <string>

#include "frtocrp/querytrans.h"
#include "server4/server/host_testutil.h"

namespace {

class TranslatedQueries : public hosttest::ServerHost {
 protected:
  TranslatedQueries() : ServerHost("arbor-translated", "translated.crp") {}

  void SetUp() override {
    ServerHost::SetUp();
    if (HasFatalFailure()) return;
    changeQuery = Sym<PFN_SRV_CHANGEQUERY>("SRV_CHANGEQUERY");
    uint32_t revision = 0;
    tagCRPID place{};
    for (const char* text : {"wolf and lamb", "fox and grapes", "the crow"}) {
      SRVRECORD* record = nullptr;
      uint32_t position = 0;
      ASSERT_EQ(createRecord(corpus, nullptr, place.part[0] || place.part[1] ? &place : nullptr,
                             nullptr, &position, &record, &revision, error),
                0)
          << error;
      ASSERT_EQ(writeRecord(record, text, static_cast<uint32_t>(strlen(text)), &revision, error), 0)
          << error;
      closeRecord(record, nullptr, &place);
    }
    Commit();
    const char* descriptions[] = {"[include: [hitrecords]]"};
    SRVPAGE* pages[1] = {};
    ASSERT_EQ(
        createBinder(corpus, "", 1, descriptions, nullptr, 0, pages, &binder, &revision, error), 0)
        << error;
  }
  // The server's answer to the translation of text.
  uint16_t Parse(const char* text, std::string* translated) {
    char out[1024];
    EXPECT_EQ(flt::TranslateQuery(text, out, sizeof out, false), 0) << text;
    *translated = out;
    uint32_t revision = 0;
    error[0] = 0;
    return changeQuery(binder, out, nullptr, 0, &revision, error);
  }
  PFN_SRV_CHANGEQUERY changeQuery = nullptr;
};

TEST_F(TranslatedQueries, WhatTheServerAnswers) {
  struct Case {
    const char* text;
    uint16_t rc;
    const char* error;  // a part of the server's text, or null
  } const kCases[] = {
      // Operators, proximity, rank, weight and domain: words both know.
      {"wolf lamb", 0, nullptr},
      {"wolf | fox", 0, nullptr},
      {"wolf ~ fox", 0, nullptr},
      {"^wolf crow", 0, nullptr},
      {"\"fox and grapes\"", 0, nullptr},
      {"\"fox grapes\"/3", 0, nullptr},
      {"\"fox grapes\"@3", 0, nullptr},
      {"\"fox grapes\"#3", 0, nullptr},
      {"[rank 10] wolf | fox", 0, nullptr},
      {"[rank 10] [weight 2: wolf] fox", 0, nullptr},
      {"[rank 5] [domain: wolf] fox", 0, nullptr},
      // Words the parser does not register.
      {"wol%", 1, "needs a set"},
      {"wolf$", 1, "needs a set"},
      {"[note: wolf]", 1, "needs a set"},
      {"[popup: wolf]", 1, "needs a set"},
      // The parser takes no backslash before a full stop.
      {"a.b", 1, "closing bracket"},
      // Known words; only the names are missing from this corpus.
      {"[field Title: wolf]", 1, "no field named Title"},
      {"[group G]", 1, "no group named G"},
      {"[partition P] wolf", 1, "no level named P"},
      {"[contents a, b]", 1, "no heading path"},
      {"[headings L, a]", 1, "no level named L"},
      {"[level L: wolf]", 1, "no level named L"},
      {"[level L]", 1, "no level named L"},
  };
  for (const Case& c : kCases) {
    std::string translated;
    EXPECT_EQ(Parse(c.text, &translated), c.rc) << c.text << " -> " << translated << ": " << error;
    if (c.error) {
      EXPECT_NE(std::string(error).find(c.error), std::string::npos)
          << c.text << " -> " << translated << ": " << error;
    }
  }
}

}  // namespace
