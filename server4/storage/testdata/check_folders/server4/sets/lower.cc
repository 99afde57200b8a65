// A lower folder reaching up: refused.
#include "server4/query/querytree.h"
// Reaching down and sideways: taken.
#include "server4/storage/trans/transaction.h"
#include "server4/sets/sets.h"
#include "shared/coding.h"
