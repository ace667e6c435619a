/*
 * Replaces slashes and cuts a name to capacity - 1 characters, leaving `out` untouched when
 * capacity is not positive.
 */
#include "base/ranks.h"

void file_safe_name(const char* name, char* out, int capacity) {
  if (capacity <= 0) return;
  int i = 0;
  for (; i < capacity - 1 && name[i] != '\0'; ++i) out[i] = name[i] == '/' ? '_' : name[i];
  out[i] = '\0';
}
