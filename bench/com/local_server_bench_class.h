#pragma once
// The class the local-server benchmark activates: local_server_bench_server serves it, and its
// objects answer ISupportErrorInfo, whose proxy and stub are the platform's own.
#include <innkeep/guid.h>

INNKEEP_GUID(CLSID_BenchLocalServer, 0x7BC5924F, 0x4BA0, 0x47E8, 0xAA, 0xB5, 0x72, 0x38, 0xCB, 0x6C, 0x9F, 0x42);
