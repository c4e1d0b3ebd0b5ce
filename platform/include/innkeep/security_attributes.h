#pragma once
// SECURITY_ATTRIBUTES: what the platform's creating calls (events, threads, registry keys)
// take about an object's security. They accept it and ignore it: nothing here is shared by
// name or inherited into a child process.
#include "types.h"

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
