#include "shared/autodelete.h"

#include <gtest/gtest.h>

namespace {

int g_alive;

struct Counted {
  Counted() { ++g_alive; }
  virtual ~Counted() { --g_alive; }
  int value = 3;
};

struct Derived : Counted {
  ~Derived() override { ++derivedGone; }
  static int derivedGone;
};
int Derived::derivedGone = 0;

TEST(ScopeHolderTest, DeleteUnlessCancelled) {
  g_alive = 0;
  { TAIAutoDelete<Counted> hold(new Counted); }
  EXPECT_EQ(g_alive, 0);
  Counted* kept;
  {
    TAISAutoDelete<Counted> hold(new Counted);
    EXPECT_EQ(hold->value, 3);
    kept = hold.Cancel();
  }
  EXPECT_EQ(g_alive, 1);
  delete kept;
  { TAIAutoDelete<Counted> none; }
  { TAIAutoDelete<Counted[]> array(new Counted[4]); }
  EXPECT_EQ(g_alive, 0);
}

TEST(ScopeHolderTest, VariableHolderClearsTheVariable) {
  g_alive = 0;
  Derived::derivedGone = 0;
  Counted* object = new Derived;
  {
    TAIIAutoDelete<Counted> hold(&object);
  }
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(Derived::derivedGone, 1);  // through the virtual destructor
  object = new Counted;
  {
    TAIIAutoDelete<Counted> hold(&object);
    hold.Cancel();
  }
  ASSERT_NE(object, nullptr);
  delete object;
  // The object may already be gone when the scope ends.
  object = nullptr;
  { TAIIAutoDelete<Counted> hold(&object); }
  EXPECT_EQ(g_alive, 0);
}

TEST(ScopeHolderTest, InPlaceObjects) {
  g_alive = 0;
  {
    TAIAuto<Counted> a;
    TAISAuto<Counted> b;
    EXPECT_EQ(static_cast<Counted*>(a)->value, 3);
    EXPECT_EQ(b->value, 3);
    EXPECT_EQ(g_alive, 2);
  }
  EXPECT_EQ(g_alive, 0);
}

}  // namespace
