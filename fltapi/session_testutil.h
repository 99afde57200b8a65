// The fixture of the conversion tests: a tool session over a scratch
// registry with the test tools registered and their probes at hand.
#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/options.h"
#include "crpflt.h"
#include "fltapi/testmods/convert_tools.h"
#include "fltapi/winfix.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"

namespace convtest {

using arbortest::BinDir;

// Path is relative to the Tools key. A fatal assertion in here returns from this function only, so
// the caller runs on after a failed key creation.
inline void SetValue(const std::string& path, const char* value) {
  plat::RegKey root = nullptr;
  ASSERT_EQ(plat::RegCreateKey("Software\\Arbor\\4s\\Tools", &root), plat::kRegSuccess);
  EXPECT_EQ(plat::RegSetValue(root, path.c_str(), value), plat::kRegSuccess);
  plat::RegCloseKey(root);
}

// The test libraries export entries such as FromFltScripted_Init, a name made of the tool kind,
// this postfix and _Init.
inline void RegisterTool(const std::string& key, const char* library, const char* postfix) {
  SetValue(key + "\\DllPath", library);
  SetValue(key + "\\Postfix", postfix);
}

struct Status {
  int16_t total;
  int16_t file;
  std::string newFile;
  bool hasPosition;
};
// Filled per thread: a callback that ran on another thread would add to that thread's own vector,
// unseen by the test.
inline thread_local std::vector<Status> t_status;
inline thread_local int16_t t_statusAnswer = 1;
// Keeps only whether a position came and copies the file name, with null turned into an empty
// string, so no pointer of the caller is held after the return.
inline int16_t CollectStatus(uintptr_t, int16_t total, int16_t file, const char* newFile, const char* position) {
  t_status.push_back({total, file, newFile ? newFile : "", position != nullptr});
  return t_statusAnswer;
}

inline thread_local std::vector<std::string> t_log;
inline void CollectLog(uintptr_t, const char* line, int16_t) { t_log.emplace_back(line); }

inline uintptr_t Ptr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A test prepares the state behind m_reader and m_writer, runs Step, then checks what the tools,
// t_log and t_status recorded.
class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ARBOR_MODULE_PATH");
    // The filter library's own start binds this; the test links its parts.
    FltSetKeyResolver(&WINFIX_PlatformKey);
    ASSERT_EQ(CRPFLT_BEGINTOOLSESSION(0, nullptr, 1033, &m_tool), CRPFLT_OK) << CRPFLT_GETERRORA();
    ASSERT_EQ(CRPFLT_REGISTERLOGCALLBACKA(m_tool, CollectLog, 0), CRPFLT_OK);
    // These live as long as the thread, not the fixture, so whatever an earlier test left in them
    // is dropped here.
    t_log.clear();
    t_status.clear();
    t_statusAnswer = 1;
    // The pointers lead to globals inside the loaded libraries. They show what the session's tools
    // do only while both use the same loaded copy.
    m_reader = Probe<convtest::ReaderProbe>("test_fltconvert_reader.so", "ConvTest_Reader");
    m_writer = Probe<convtest::WriterProbe>("test_fltconvert_writer.so", "ConvTest_Writer");
    m_chain = Probe<convtest::ChainProbe>("test_fltconvert_chain.so", "ConvTest_Chain");
    ASSERT_TRUE(m_reader && m_writer && m_chain);
    *m_reader = convtest::ReaderState{};
    *m_writer = convtest::WriterState{};
    *m_chain = convtest::ChainState{};
    RegisterTool("FromFlt\\Scripted", "test_fltconvert_reader.so", "Scripted");
    // A second name for the same library and postfix, so both readers share one ReaderState.
    RegisterTool("FromFlt\\Other", "test_fltconvert_reader.so", "Scripted");
    RegisterTool("ToFlt\\Recording", "test_fltconvert_writer.so", "Recording");
    RegisterTool("ChainFlt\\Identity", "test_fltconvert_chain.so", "Identity");
  }
  void TearDown() override {
    plat::ResetTickCount();
    // Comes before dlclose, so the libraries stay mapped while the session ends and the code of
    // their tools can still run.
    CRPFLT_ENDTOOLSESSION(m_tool);
    for (void* h : m_libs) dlclose(h);
  }

  // P is a function pointer type; decltype takes its return type without calling it, so
  // ReaderProbe yields ReaderState*.
  template <typename P>
  auto Probe(const char* file, const char* entry) -> decltype(P()()) {
    void* h = dlopen((BinDir() + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    // Kept open until TearDown, since the returned pointer leads into the library's own data.
    m_libs.push_back(h);
    return reinterpret_cast<P>(dlsym(h, entry))();
  }

  // A one-file list over the scripted reader and a step into the recorder.
  int16_t Step(const std::vector<const char*>& files, const char* writer = "Recording",
               const char* writerOptions = nullptr, const char* output = "out.txt") {
    // Sized once, up front: the next pointers lead from element to element, and growth would move
    // them. Two files give entries[0].next = &entries[1] and entries[1].next = nullptr.
    std::vector<tagFLTFILELISTENTRY> entries(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      entries[i] = {};
      entries[i].fileName = files[i];
      entries[i].readerName = "Scripted";
      entries[i].next = i + 1 < files.size() ? &entries[i + 1] : nullptr;
    }
    tagFLTFILELIST list = {};
    list.first = entries.empty() ? nullptr : entries.data();
    tagFLTSTEPDESC desc = {};
    desc.outputName = output;
    desc.writerName = writer;
    desc.writerOptions = writerOptions;
    tagFLTCONVERTSTEP step = {};
    step.desc = &desc;
    return CRPFLT_DOSTEPCONVERTA(m_tool, nullptr, &list, &step);
  }

  static std::string LogText() {
    std::string all;
    for (const std::string& line : t_log) all += "\n  " + line;
    return all;
  }
  bool Logged(const std::string& part) const {
    for (const std::string& line : t_log)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  arbortest::ScratchFolder m_scratch{"flt-session"};
  tagTOOLSESSION* m_tool = nullptr;
  std::vector<void*> m_libs;
  convtest::ReaderState* m_reader = nullptr;
  convtest::WriterState* m_writer = nullptr;
  convtest::ChainState* m_chain = nullptr;
};

}  // namespace convtest
