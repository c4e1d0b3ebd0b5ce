#pragma once
// The object both sides of the dispatch benchmark call: an IReservation that keeps one text for
// every property, enough to measure the call path. It is made in a file of its own so that the
// direct calls, like a client's, cannot see which class they reach: they stay calls through the
// vtable, never inlined or devirtualized.
#include <reservation.h>

// A new record with one reference; Release frees it.
IReservation* make_text_record();
