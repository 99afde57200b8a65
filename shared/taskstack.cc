#include "shared/taskstack.h"

#include "shared/exception.h"

TContextMemory<CTaskContext, CStackNoDealloc*> g_pSystemStack ARBOR_CONTEXT_INIT;

namespace {

void CreateStack(tagCONTEXT* context) {
  auto* stack = new (CTaskContext::GetHeap(context), 0) CStackNoDealloc(CTaskContext::GetHeap(context));
  *g_pSystemStack.GetPointer(context) = stack;
}

void DeleteStack(tagCONTEXT* context) {
  CStackNoDealloc** slot = g_pSystemStack.GetPointer(context);
  delete *slot;
  *slot = nullptr;
}

TContextSwitch<CTaskContext> s_stackSwitch ARBOR_CONTEXT_INIT(nullptr, CreateStack, DeleteStack);

}  // namespace
