// The framework through a handler library loaded as a host loads it: start,
// stop and error texts, registration, identification.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "objhand.h"
#include "objhand/testhandler/uistring.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/testing/bindir.h"
#include "platform/testing/scratch.h"

namespace {

using objtest::UiString;

// The test handler, loaded fresh for each test so that its start count and
// error buffer begin empty.
class Handler {
 public:
  // A failed load is recorded here with the loader's text but doesn't end the test, as an EXPECT
  // in a constructor only marks a failure.
  Handler()
      : m_module(plat::LoadModule((arbortest::BinDir() + "/test_objhand_handler.so").c_str())) {
    EXPECT_NE(m_module, nullptr) << plat::LastModuleError();
  }
  ~Handler() { plat::FreeModule(m_module); }
  // F must match the entry's real signature, since the cast checks nothing. The pointer is good
  // only while this Handler lives, because the destructor frees the module.
  template <typename F>
  F Entry(const char* name) const {
    auto entry = reinterpret_cast<F>(plat::FindExport(m_module, name));
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }
  plat::ModuleHandle Module() const { return m_module; }

 private:
  plat::ModuleHandle m_module;
};

// Reads a key's value by a null name. An absent key gives "<no key>", which keeps it apart from a
// key whose value is empty; the buffer starts zeroed, so a query that writes nothing reads as an
// empty string.
std::string Value(const char* path) {
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(path, &key) != plat::kRegSuccess) return "<no key>";
  char value[512] = {};
  int32_t size = sizeof value;
  plat::RegQueryValue(key, nullptr, value, &size);
  plat::RegCloseKey(key);
  return value;
}

bool KeyExists(const char* path) {
  plat::RegKey key = nullptr;
  if (plat::RegOpenKey(path, &key) != plat::kRegSuccess) return false;
  plat::RegCloseKey(key);
  return true;
}

// Walks the start count through 0, 0, 1, 2 and back to 0. The version is 1023 for the refused
// starts and 1024 for the accepted ones, and a refused start leaves the count alone.
TEST(HandlerStart, AnOldVersionFailsThenTheRightOneStartsAndLaterStartsOnlyCount) {
  arbortest::ScratchFolder folder("objstart");
  Handler handler;
  auto start = handler.Entry<PFN_OBJ_START>("Obj_Start");
  auto stop = handler.Entry<PFN_OBJ_STOP>("Obj_Stop");
  auto error = handler.Entry<PFN_OBJ_GETERRORA>("Obj_GetErrorA");
  auto count = handler.Entry<uint16_t (*)()>("TestObj_StartCount");
  ASSERT_TRUE(start && stop && error && count);
  EXPECT_STREQ(error(), "") << "no failure yet";
  EXPECT_EQ(start(1023), 1);
  EXPECT_EQ(count(), 0);
  // Copied into a string, so that the later comparison is with the text as it was now and not with
  // whatever the entry's buffer holds by then.
  const std::string failed = error();
  EXPECT_EQ(failed, UiString(19));
  EXPECT_EQ(start(1024), 0);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(error(), failed) << "a success does not clear the text";
  EXPECT_EQ(start(1024), 0);
  EXPECT_EQ(count(), 2);
  // Two starts succeeded, so it takes two stops to bring the count from 2 to 0.
  stop();
  stop();
  EXPECT_EQ(count(), 0);
  // With the count back at 0 the version is checked afresh: the earlier success doesn't let 1023
  // through.
  EXPECT_EQ(start(1023), 1);
  EXPECT_EQ(count(), 0);
}

TEST(HandlerStart, WithoutAUiLibraryBesideItTheLoadersMessageIsTheError) {
  // A copy of the handler in a folder of its own, where only a directory
  // and a link carry UI library names: neither is taken.
  arbortest::ScratchFolder folder("objnoui");
  std::filesystem::copy_file(arbortest::BinDir() + "/test_objhand_handler.so",
                             folder.Path("test_objhand_handler.so"));
  std::filesystem::create_directory(folder.Path("ObjFRA4s.so"));
  std::filesystem::create_symlink(arbortest::BinDir() + "/ObjENU4s.so", folder.Path("ObjDEU4s.so"));
  const char* saved = getenv("ARBOR_MODULE_PATH");
  // The text is copied before unsetenv, which may invalidate the pointer getenv returned. A
  // variable that was not set stays unset at the end.
  const std::string before = saved ? saved : "";
  unsetenv("ARBOR_MODULE_PATH");
  {
    // Loaded by hand, because Handler takes the library from the build folder and not this copy.
    plat::ModuleHandle module = plat::LoadModule(folder.Path("test_objhand_handler.so").c_str());
    ASSERT_NE(module, nullptr) << plat::LastModuleError();
    auto start = reinterpret_cast<PFN_OBJ_START>(plat::FindExport(module, "Obj_Start"));
    auto error = reinterpret_cast<PFN_OBJ_GETERRORA>(plat::FindExport(module, "Obj_GetErrorA"));
    // 1024 is the version the other tests start with, so this failure comes from the missing UI
    // library and not from the version check.
    EXPECT_EQ(start(1024), 1);
    const std::string text = error();
    EXPECT_NE(text.find("Unable to load the user interface resource library"), std::string::npos)
        << text;
    // The message names the ENU file in the copy's own folder, where the only link to that library
    // is called ObjDEU4s.so.
    EXPECT_NE(text.find(folder.Path("ObjENU4s.so")), std::string::npos) << text;
    plat::FreeModule(module);
  }
  if (saved) setenv("ARBOR_MODULE_PATH", before.c_str(), 1);
}

TEST(HandlerStart, MixedCaseNamesFindTheEntries) {
  Handler handler;
  for (const char* name : {"Obj_Start", "obj_start", "OBJ_START", "Obj_GetErrorA", "Obj_Stop",
                           "DllRegisterServer", "DllUnregisterServer"}) {
    EXPECT_NE(plat::FindExport(handler.Module(), name), nullptr) << name;
  }
  // An unknown name must give null, or the hits in the loop would prove nothing.
  EXPECT_EQ(plat::FindExport(handler.Module(), "Obj_LoadFromFileX"), nullptr);
}

TEST(HandlerStart, AFailedArgumentCheckFailsTheEntryAndTheProcessGoesOn) {
  arbortest::ScratchFolder folder("objcheck");
  Handler handler;
  auto start = handler.Entry<PFN_OBJ_START>("Obj_Start");
  auto check = handler.Entry<int16_t (*)(int)>("TestObj_Check");
  auto error = handler.Entry<PFN_OBJ_GETERRORA>("Obj_GetErrorA");
  ASSERT_EQ(start(1024), 0);
  EXPECT_EQ(check(1), 0);
  EXPECT_EQ(check(0), 1);
  // The error text quotes the condition as it is written in the handler's check entry.
  EXPECT_NE(std::string(error()).find("value != 0"), std::string::npos) << error();
}

TEST(HandlerRegistration, WritesTheKeyAndItsFilterValues) {
  arbortest::ScratchFolder folder("objregister");
  Handler handler;
  auto registerServer = handler.Entry<PFN_OBJ_REGISTERSERVER>("DllRegisterServer");
  auto unregisterServer = handler.Entry<PFN_OBJ_REGISTERSERVER>("DllUnregisterServer");
  ASSERT_TRUE(registerServer && unregisterServer);
  EXPECT_EQ(unregisterServer(), 0) << "nothing registered yet";
  ASSERT_EQ(registerServer(), 0);
  const char* key = "Software\\Arbor\\4s\\Object_Handlers\\Framework_Test";
  EXPECT_EQ(Value(key), "test_objhand_handler.so");
  // Both sides must hold the same three values, each read as the value of a subkey of its own.
  for (const char* side : {"Export", "Import"}) {
    const std::string base = std::string(key) + "\\" + side;
    EXPECT_EQ(Value((base + "\\Filters").c_str()), "Software\\Arbor\\Graphics Filters");
    EXPECT_EQ(Value((base + "\\TST\\Extensions").c_str()), "TST TSX");
    EXPECT_EQ(Value((base + "\\TST\\Name").c_str()), "Framework Test Picture");
  }
  EXPECT_EQ(unregisterServer(), 0);
  EXPECT_FALSE(KeyExists(key));
}

TEST(HandlerRegistration, AFailureMidwayLeavesNoKey) {
  arbortest::ScratchFolder folder("objregister");
  Handler handler;
  auto registerServer = handler.Entry<PFN_OBJ_REGISTERSERVER>("DllRegisterServer");
  auto fail = handler.Entry<void (*)(int)>("TestObj_FailRegistryWrite");
  ASSERT_TRUE(registerServer && fail);
  // Seven is the number of values the test above reads back: one on the key itself and three under
  // each of two sides, 1 + 2 * 3. Each pass makes a different write fail, and the key must be gone
  // after every one.
  for (int write = 1; write <= 7; ++write) {
    fail(write);
    EXPECT_EQ(registerServer(), 1) << "write " << write;
    EXPECT_FALSE(KeyExists("Software\\Arbor\\4s\\Object_Handlers\\Framework_Test"))
        << "write " << write;
  }
  // Zero turns the forced failure off. The success that follows shows that seven failed attempts
  // left nothing behind that blocks a registration.
  fail(0);
  EXPECT_EQ(registerServer(), 0);
}

}  // namespace
