/* Links the installed version-4 server and opens and closes one session. */
#include <stdio.h>

#include "absrv4sb.h"

int main(void) {
  SRVSESSION* session = NULL;
  char error[SRV_ERRORBUFFER_SIZE] = "";
  unsigned version = SRV_GETSERVERVERSION();
  if (SRV_CREATESESSION(0, NULL, 0, &session, error) != 0) {
    fprintf(stderr, "host: no session: %s\n", error);
    return 1;
  }
  printf("host: version %u, session %u\n", version, (unsigned)SRV_VALIDATESESSION(session));
  SRV_DESTROYSESSION(session);
  return SRV_VALIDATESESSION(session) == 0 ? 0 : 1;
}
