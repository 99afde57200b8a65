// A middle folder reaching up: refused.
#include "server4/query/querytree.h"
void CCorpus::Open() {}
