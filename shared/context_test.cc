#include "shared/context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "shared/exception.h"
#include "shared/testing/raises.h"

namespace {

// Slots reserved by this test program, before any block exists.
TContextMemory<CTaskContext, uint16_t> s_two ARBOR_CONTEXT_INIT;
struct Five {
  char bytes[5];
};
TContextMemory<CTaskContext, Five> s_five ARBOR_CONTEXT_INIT;
TContextMemory<CTaskContext, uint32_t> s_after ARBOR_CONTEXT_INIT;
// A slot whose type needs more than a word, after one of a word.
struct alignas(16) Wide {
  double value[2];
};
TContextMemory<CTaskContext, uint32_t> s_word ARBOR_CONTEXT_INIT;
TContextMemory<CTaskContext, Wide> s_wide ARBOR_CONTEXT_INIT;

// Switches that note their calls while a test listens.
bool g_listen = false;
bool g_failMiddle = false;
std::string g_calls;

void Note(const char* what) {
  if (g_listen) g_calls += what;
}

#define SWITCH_FUNCS(tag)                              \
  void Init##tag(tagCONTEXT*) { Note("+" #tag); }      \
  void Term##tag(tagCONTEXT*) { Note("-" #tag); }
SWITCH_FUNCS(A)
SWITCH_FUNCS(L)
SWITCH_FUNCS(F)
SWITCH_FUNCS(P)
void InitM(tagCONTEXT*) {
  Note("+M");
  if (g_listen && g_failMiddle) CException::Throw(1, false, 1, "init failed");
}
void TermM(tagCONTEXT*) { Note("-M"); }

// A is unconstrained, L is marked last, F first, P follows A, M follows P.
TContextSwitch<CTaskContext> s_a ARBOR_CONTEXT_INIT(nullptr, InitA, TermA);
TContextSwitch<CTaskContext> s_l ARBOR_CONTEXT_INIT(CContextSwitch::Last(), InitL, TermL);
TContextSwitch<CTaskContext> s_p ARBOR_CONTEXT_INIT(&s_a, InitP, TermP);
TContextSwitch<CTaskContext> s_f ARBOR_CONTEXT_INIT(CContextSwitch::First(), InitF, TermF);
TContextSwitch<CTaskContext> s_m ARBOR_CONTEXT_INIT(&s_p, InitM, TermM);

// Runs `body` in a thread of its own: a task of its own.
template <typename F>
void InTask(F body) {
  std::thread t(body);
  t.join();
}

TEST(TaskContext, ASlotStartsAtTheAlignmentOfItsType) {
  InTask([] {
    CTaskContext::Init();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&s_wide) % alignof(Wide), 0u);
    EXPECT_GE(reinterpret_cast<unsigned char*>(&s_wide) - reinterpret_cast<unsigned char*>(&s_word), 4);
    EXPECT_EQ(CTaskContext::Terminate(), 0);
  });
}

TEST(TaskContext, SlotsAreReservedInWordsAndPerTask) {
  // Slots of 2 and 5 bytes take 4 and 8 bytes of the layout.
  InTask([] {
    CTaskContext::Init();
    auto* base = reinterpret_cast<unsigned char*>(&s_two);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&s_five) - base, 4);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&s_after) - base, 12);
    EXPECT_EQ(static_cast<uint16_t>(s_two), 0);  // blocks start zero-filled
    s_two = 7;
    uint16_t seenByOther = 99;
    std::thread other([&] {
      CTaskContext::Init();
      seenByOther = s_two;
      s_two = 8;
      CTaskContext::Terminate();
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(static_cast<uint16_t>(s_two), 7);
    EXPECT_TRUE(CTaskContext::IsInit());
    EXPECT_EQ(CTaskContext::Terminate(), 0);
    EXPECT_FALSE(CTaskContext::Valid());
    EXPECT_EQ(CTaskContext::Terminate(), 0);  // no node: nothing happens
  });
}

TEST(TaskContext, ReferencesNest) {
  InTask([] {
    CTaskContext::Init();
    CTaskContext::Init();
    EXPECT_EQ(CTaskContext::Terminate(), 1);
    EXPECT_TRUE(CTaskContext::Valid());
    EXPECT_EQ(CTaskContext::Terminate(), 0);
    EXPECT_FALSE(CTaskContext::Valid());
    CTaskContext::Init();  // a new block starts zero-filled again
    EXPECT_EQ(static_cast<uint16_t>(s_two), 0);
    CTaskContext::Terminate();
  });
}

TEST(TaskContext, SwitchesRunInOrder) {
  g_calls.clear();
  g_listen = true;
  InTask([] {
    CTaskContext::Init();
    CTaskContext::Terminate();
  });
  g_listen = false;
  EXPECT_EQ(g_calls, "+F+A+P+M+L-L-M-P-A-F");
}

TEST(TaskContext, FailingInitCallbackUndoesThatTaskOnly) {
  g_calls.clear();
  g_listen = true;
  g_failMiddle = true;
  InTask([] {
    EXPECT_EQ(arbortest::Raised([&] { CTaskContext::Init(); }).GetType(), 1);
    EXPECT_FALSE(CTaskContext::Valid());
  });
  EXPECT_EQ(g_calls, "+F+A+P+M-M-P-A-F");
  // The next task still gets every callback.
  g_failMiddle = false;
  g_calls.clear();
  InTask([] {
    CTaskContext::Init();
    CTaskContext::Terminate();
  });
  g_listen = false;
  EXPECT_EQ(g_calls, "+F+A+P+M+L-L-M-P-A-F");
}

TEST(GlobalContext, InitNests) {
  EXPECT_FALSE(CGlobalContext::IsInit());
  CGlobalContext::Init();
  CGlobalContext::Init();
  CGlobalContext::Terminate();
  EXPECT_TRUE(CGlobalContext::Valid());
  CGlobalContext::Terminate();
  EXPECT_FALSE(CGlobalContext::Valid());
}

}  // namespace

#include "shared/taskstack.h"

namespace {

TEST(TaskContext, EveryTaskGetsItsOwnStackAllocator) {
  CStackNoDealloc* first = nullptr;
  InTask([&] {
    CTaskContext::Init();
    first = g_pSystemStack;
    ASSERT_NE(first, nullptr);
    void* block = first->Allocate(100);
    EXPECT_NE(block, nullptr);
    first->Release(block, 100);
    std::thread other([&] {
      CTaskContext::Init();
      EXPECT_NE(static_cast<CStackNoDealloc*>(g_pSystemStack), first);
      CTaskContext::Terminate();
    });
    other.join();
    CTaskContext::Terminate();
  });
}

}  // namespace

namespace {

std::string g_order;
void RecordInit1(tagCONTEXT*) { g_order += "1"; }
void RecordInit2(tagCONTEXT*) { g_order += "2"; }
void RecordInitLast(tagCONTEXT*) { g_order += "L"; }
void RecordInitFirst(tagCONTEXT*) { g_order += "F"; }

TEST(ContextControl, LastRunsLastWhateverTheOrderOfRegistration) {
  CStaticContextControl control;
  CContextSwitch last(CContextSwitch::Last(), RecordInitLast, nullptr);
  CContextSwitch one(nullptr, RecordInit1, nullptr);
  CContextSwitch first(CContextSwitch::First(), RecordInitFirst, nullptr);
  CContextSwitch two(&one, RecordInit2, nullptr);
  control.AddContextSwitch(&last);
  control.AddContextSwitch(&one);
  control.AddContextSwitch(&first);
  control.AddContextSwitch(&two);
  g_order.clear();
  control.Init(nullptr);
  EXPECT_EQ(g_order, "F12L");
}

}  // namespace
