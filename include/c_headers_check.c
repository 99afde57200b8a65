/* The public headers are C headers: a C compiler takes each of them, alone
   and together. Built, never run. */
#include "abctrl.h"
#include "abnet4s.h"
#include "absrv3sb.h"
#include "absrv4sb.h"
#include "absrvrec.h"
#include "arbor_uidriver.h"
#include "arborgdi.h"
#include "arborwin.h"
#include "arbor_logdriver.h"
#include "arbor_types.h"
#include "crpflt.h"
#include "crpmgr.h"
#include "crprecords.h"
#include "nl_api.h"
#include "objhand.h"
#include "stdctrls.h"

int main(void) { return 0; }
