// A test is built with every folder: left out.
#include "server4/server/library.h"
