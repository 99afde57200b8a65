// What the query tests share: the server's entry points linked into the
// test and started for the calling task (its language library is the
// English one beside the test), fixture corpora opened through
// SRV_OPENCORPUS in a scratch folder, and a stack written out one node per
// word. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "platform/testing/scratch.h"
#include "server3/fixture/minimal.h"
#include "server3/service/corpus.h"
#include "server3/service/querystack.h"
#include "server3/service/session.h"
#include "shared/message.h"

namespace v3test {

// The server started for the test's task with one session.
class QueryServer {
 public:
  QueryServer() : m_scratch("arbor-v3query") {
    setenv("TEMP", m_scratch.Dir().c_str(), 1);
    EXPECT_EQ(SRV_INITIALIZE(0x409, nullptr), 0);
    char error[512] = "";
    EXPECT_EQ(SRV_CREATESESSION(0, nullptr, 0, &m_session, error), 0) << error;
  }
  ~QueryServer() {
    SRV_DESTROYSESSION(m_session);
    SRV_TERMINATE();
  }
  QueryServer(const QueryServer&) = delete;
  QueryServer& operator=(const QueryServer&) = delete;

  const arbortest::ScratchFolder& Scratch() const { return m_scratch; }
  v3::CSession* Session() const { return reinterpret_cast<v3::CSession*>(m_session); }

  // Writes the corpus under `name` in the scratch folder and opens it.
  v3::CCorpus* Open(v3fixture::FixtureCorpus& corpus, const std::string& name) {
    const std::string path = m_scratch.Path(name);
    corpus.Write(path);
    char error[512] = "";
    uint32_t access = 0, revision = 0;
    HSRV3CORPUS handle = nullptr;
    EXPECT_EQ(SRV_OPENCORPUS(m_session, path.c_str(), nullptr, 0, nullptr, 0, &access, &handle,
                             &revision, error),
              0)
        << error;
    return reinterpret_cast<v3::CCorpus*>(handle);
  }

 private:
  arbortest::ScratchFolder m_scratch;
  HSRV3SESSION m_session = nullptr;
};

// A stack freed at the end of the scope.
struct Stack {
  explicit Stack(v3::tagQUERYNODE* s) : nodes(s) {}
  ~Stack() { v3::SrvMgr_DestroyQueryStack(nodes); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  v3::tagQUERYNODE* nodes;
};

inline std::string Words(const v3::tagQUERYNODE* n) {
  // A word list: its words joined by commas.
  std::string out;
  for (size_t at = 0; n->text && at < n->textLength && n->text[at];) {
    const std::string word = n->text + at;
    if (!out.empty()) out += ',';
    out += word;
    at += word.size() + 1;
  }
  return out;
}

// One word per node: terms as their text (a word list joined by commas)
// with "@field" outside the record text, comparisons with their sign,
// operators as their sign (level operators after "[level]"), "/d#n" and
// "@d#n" for proximity, "level:", "field:", "group:", "h:level:" for the
// scope nodes, "any:" for a placeholder and "E:" with the text for an
// error.
inline std::string Render(v3::CCorpus* corpus, const v3::tagQUERYNODE* stack) {
  using namespace v3;
  std::string out;
  for (const tagQUERYNODE* n = stack; n; n = n->next) {
    if (!out.empty()) out += ' ';
    const std::string field = n->value == corpus->FieldId(0) ? "" : std::string("@") + n->name;
    char prox[32];
    std::snprintf(prox, sizeof prox, "%u#%u", n->value & 0xFFFFu, n->value >> 16);
    switch (n->op) {
      case QN_ERROR:
        out += "E:" + std::string(n->text);
        break;
      case QN_AND:
        out += "&";
        break;
      case QN_OR:
        out += "|";
        break;
      case QN_XOR:
        out += "~";
        break;
      case QN_LEVEL_AND:
        out += "[" + std::string(n->name) + "]&";
        break;
      case QN_LEVEL_OR:
        out += "[" + std::string(n->name) + "]|";
        break;
      case QN_LEVEL_XOR:
        out += "[" + std::string(n->name) + "]~";
        break;
      case QN_NOT:
        out += "^";
        break;
      case QN_LEVEL_CONVERT:
        out += "conv:" + std::string(n->name);
        break;
      case QN_PROX_UNORDERED:
        out += std::string("@") + prox;
        break;
      case QN_PROX_ORDERED:
        out += std::string("/") + prox;
        break;
      case QN_TERM:
        out += Words(n) + field;
        break;
      case QN_EQ:
        out += "=" + std::string(n->text) + field;
        break;
      case QN_LT:
        out += "<" + std::string(n->text) + field;
        break;
      case QN_LE:
        out += "<=" + std::string(n->text) + field;
        break;
      case QN_NE:
        out += "<>" + std::string(n->text) + field;
        break;
      case QN_GT:
        out += ">" + std::string(n->text) + field;
        break;
      case QN_GE:
        out += ">=" + std::string(n->text) + field;
        break;
      case QN_LEVEL:
        out += "level:" + std::string(n->name);
        break;
      case QN_GROUP:
        out += "group:" + std::string(n->text);
        break;
      case QN_FIELD:
        out += "field:" + std::string(n->name);
        break;
      case QN_ANY:
        out += "any:" + std::string(n->text) + field;
        break;
      case QN_HEADING:
        out += "h:" + std::string(n->name) + ":" + n->text;
        break;
      default:
        out += "?" + std::to_string(n->op);
        break;
    }
  }
  return out;
}

// The text of parse error `code` with its insert, as an error node holds it.
inline std::string ErrorText(unsigned code, const char* insert = "") {
  char text[256] = "";
  const uintptr_t args[] = {reinterpret_cast<uintptr_t>(insert)};
  FormatMessage(kFormatArgumentArray, GetCommonLanguageString(3100 + code), 0, 0, text, sizeof text,
                args, 1);
  return text;
}

}  // namespace v3test
