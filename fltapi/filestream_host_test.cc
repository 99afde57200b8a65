// File streams as a host reaches them: CRPFLT4S.so loaded with dlopen, a DOS
// path mapped through a scratch registry's drive map.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "crpflt.h"
#include "platform/testing/bindir.h"
#include "platform/testing/drives.h"
#include "platform/testing/scratch.h"

namespace {

TEST(FltStreamHost, AHostWritesAndReadsAFileThroughStreams) {
  arbortest::ScratchFolder scratch{"flt-stream-host"};
  const std::string c = scratch.Path("c");
  // The folder is "Out" on disk while the paths below say OUT and out, so the test also covers
  // finding names without regard to case.
  std::filesystem::create_directories(c + "/Out");
  arbortest::MapDrive('C', c);
  void* lib = dlopen((arbortest::BinDir() + "/CRPFLT4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto begin = reinterpret_cast<PFN_CRPFLT_BEGINTOOLSESSION>(dlsym(lib, "CRPFLT_BEGINTOOLSESSION"));
  auto end = reinterpret_cast<PFN_CRPFLT_ENDTOOLSESSION>(dlsym(lib, "CRPFLT_ENDTOOLSESSION"));
  auto create = reinterpret_cast<PFN_FltCreateFileStream>(dlsym(lib, "FltCreateFileStream"));
  auto openRead = reinterpret_cast<PFN_FltOpenReadFileStream>(dlsym(lib, "FltOpenReadFileStream"));
  ASSERT_TRUE(begin && end && create && openRead);
  tagTOOLSESSION* session = nullptr;
  ASSERT_EQ(begin(0, nullptr, 1033, &session), CRPFLT_OK);

  IABStream* out = create(session, "C:\\OUT\\BOOK.TXT");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Write("a book", 6), 6);
  // GetError gives its text even though nothing has failed, with the path as the host wrote it.
  EXPECT_EQ(std::string(out->GetError()),
            "@CrpFlt:2790I; The file C:\\OUT\\BOOK.TXT cannot be used: The output cannot be made or written.");
  // The created file is open to no one else, so it must be released before it can be opened for
  // reading.
  out->Release();
  IABStream* in = openRead(session, "c:\\out\\book.txt");
  ASSERT_NE(in, nullptr);
  char text[16] = {};
  // One byte less than the array, so the zero after the text remains for the comparison.
  EXPECT_EQ(in->Read(text, sizeof text - 1), 6);
  EXPECT_STREQ(text, "a book");
  in->Release();
  EXPECT_EQ(openRead(session, "C:\\OUT\\MISSING.TXT"), nullptr);
  end(session);
  // Both streams are released and the session ended by now, because their code lives in the
  // library being unloaded.
  dlclose(lib);
  EXPECT_TRUE(std::filesystem::exists(c + "/Out/BOOK.TXT"));
}

}  // namespace
