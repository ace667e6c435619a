#include "cluster/identity.h"

#include <unistd.h>

int nproc = 0;
int iproc = 0;
char proc_name[kProcNameCapacity] = {};
int nameLength = 0;
int tag = 0;
MPI_Status status;
// Captured while globals are initialised, before MPI start-up; the system allocates
// a buffer that fits and it is never released.
char* newbuffer = getcwd(nullptr, 0);

bool job_fits(int size) { return size >= 1 && size <= MAX_RANKS; }
