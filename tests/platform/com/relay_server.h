#pragma once
// The relay server: its one class's DllGetClassObject asks another thread for the test counter's
// class object and hands that on, waiting for it with a bound, as a host apartment's thread
// activates on behalf of the thread that asked. A second class's DllGetClassObject throws, as a
// server written carelessly may.
#include <innkeep/unknown.h>

INNKEEP_GUID(CLSID_Relay, 0x6A1D2C20, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);
INNKEEP_GUID(CLSID_Thrower, 0x6A1D2C21, 0x5E4B, 0x4F7A, 0x9C, 0x21, 0x3B, 0x7E, 0x40, 0x11, 0xA2, 0x01);
