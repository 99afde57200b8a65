// The top folder reaches every folder: taken.
#include "server4/query/querytree.h"
#include "server4/service/corpus.h"
