// The part of the handler host tests that every one repeats: a scratch
// registry with the English language module and the version-4 server,
// graphics filters registered, the corpus client library loaded from the
// build's folder (the one the handlers link) and a new corpus made in the
// scratch folder; and all of it taken down again.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "arborgdi.h"
#include "crpmgr.h"
#include "objhand.h"
#include "platform/module.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"
#include "shared/options.h"

namespace objtest {

class CorpusHostBase : public ::testing::Test {
 protected:
  explicit CorpusHostBase(const char* label) : m_scratch(label) {}

  // Sets everything up and makes the corpus `corpusFile`; the filters
  // named are registered from the build's "Grphflts" folder, those in
  // `optional` only when they were built.
  void StartCorpus(const char* corpusFile, std::initializer_list<const char*> filters,
                   std::initializer_list<const char*> optional = {}) {
    ArborGdiReset();
    setenv("TMPDIR", m_scratch.Dir().c_str(), 1);
    const std::string bin = arbortest::BinDir();
    ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
                            (bin + "/CRPENU4s.so").c_str()));
    ASSERT_TRUE(WriteOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
                            (bin + "/ABSRV4SB.so").c_str()));
    auto registerFilter = [&](const char* name, bool required) {
      plat::ModuleHandle filter = plat::LoadModule((bin + "/Grphflts/" + name).c_str());
      if (!filter && !required) return;
      ASSERT_NE(filter, nullptr) << plat::LastModuleError();
      auto entry = reinterpret_cast<uint16_t (*)()>(plat::FindExport(filter, "DllRegisterServer"));
      EXPECT_TRUE(entry && entry() == 0) << name;
      plat::FreeModule(filter);
    };
    for (const char* name : filters) registerFilter(name, true);
    for (const char* name : optional) registerFilter(name, false);
    if (HasFailure()) return;
    // The client library the handlers link is the one of the build's
    // folder: loading it from there first makes the host's and the
    // handlers' one library.
    m_crpmgr = dlopen((bin + "/CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_crpmgr, nullptr) << dlerror();
    ASSERT_EQ(Crp<decltype(&CRP_STARTUP)>("CRP_STARTUP")(0x409), 0) << CrpError();
    ASSERT_EQ(Crp<decltype(&CRP_CREATESESSION)>("CRP_CREATESESSION")(&m_session), 0) << CrpError();
    ASSERT_EQ(Crp<decltype(&CRP_CREATECORPUSA)>("CRP_CREATECORPUSA")(
                  m_session, Path(corpusFile).c_str(), nullptr, &m_corpus),
              0)
        << CrpError();
  }
  // Takes down what StartCorpus set up (the handlers are the caller's).
  void EndCorpus() {
    if (m_crpmgr) {
      if (m_session) Crp<decltype(&CRP_DESTROYSESSION)>("CRP_DESTROYSESSION")(m_session);
      Crp<decltype(&CRP_SHUTDOWN)>("CRP_SHUTDOWN")();
      dlclose(m_crpmgr);
      m_crpmgr = nullptr;
    }
    unsetenv("TMPDIR");
    ArborGdiReset();
  }

  template <typename F>
  F Crp(const char* name) {
    auto f = reinterpret_cast<F>(dlsym(m_crpmgr, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string CrpError() { return Crp<decltype(&CRP_GETERRORA)>("CRP_GETERRORA")(); }
  // The bytes of the corpus object id, read to its end.
  std::string ObjectBytes(const tagCRPID& id) {
    HCRPOBJECT object = nullptr;
    EXPECT_EQ(
        Crp<decltype(&CRP_OPENOBJECT)>("CRP_OPENOBJECT")(m_corpus, &id, CRP_OBJECT_READ, &object),
        0)
        << CrpError();
    std::string out;
    char buffer[4096];
    uint32_t got = 0;
    auto read = Crp<decltype(&CRP_READOBJECT)>("CRP_READOBJECT");
    do {
      if (read(object, buffer, sizeof buffer, &got) != 0) break;
      out.append(buffer, got);
    } while (got);
    Crp<decltype(&CRP_CLOSEOBJECT)>("CRP_CLOSEOBJECT")(object);
    return out;
  }
  std::string Path(const std::string& name) const { return m_scratch.Path(name); }

  // An entry of the handler library under test (m_handler, the test's to
  // load), and its error text.
  template <typename F>
  F Obj(const char* name) {
    auto f = reinterpret_cast<F>(plat::FindExport(m_handler, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string Error() { return Obj<PFN_OBJ_GETERRORA>("Obj_GetErrorA")(); }

  arbortest::ScratchFolder m_scratch;
  void* m_crpmgr = nullptr;
  HCRPSESSION m_session = nullptr;
  HCRPCORPUS m_corpus = nullptr;
  plat::ModuleHandle m_handler = nullptr;
};

}  // namespace objtest
