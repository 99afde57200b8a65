// The calling task's stack allocator: made when the task's block is created
// and deleted with it.
#pragma once

#include "shared/context.h"
#include "shared/stackmem.h"

extern TContextMemory<CTaskContext, CStackNoDealloc*> g_pSystemStack;
