#pragma once
// The class the local-server tests activate: its server (activation_server) makes objects that
// answer ITestCombiner (through the marshaling tests' hand-written proxy/stub library), whose
// Combine answers a + b and, as its text, the process id of the server that made it.
#include <innkeep/guid.h>

INNKEEP_GUID(CLSID_TestLocalServer, 0x5B0E7C21, 0x9A43, 0x4D8E, 0xB1, 0x6F, 0x2C, 0x84, 0xD7, 0x3A, 0x90, 0x5E);
