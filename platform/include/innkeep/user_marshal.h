#pragma once
// User-marshal routines: the four functions a proxy/stub library names for a type that travels
// in a wire form of its own (a BSTR among them), and the record the NDR engine hands them. The
// BSTR routines write the platform's one BSTR wire form, the automation marshaler's too.
//
// A routine gets the record as its first argument (the address of its Flags field). The buffer
// positions it is given lie inside [BufferStart, BufferEnd): alignment counts from BufferStart,
// the start of the call's NDR body, and nothing is read or written at BufferEnd or past it.
#include "types.h"

struct USER_MARSHAL_CB {
  // The marshaling context (MSHCTX_*) in the low word, the data representation in the high one.
  ULONG Flags;
  unsigned char* BufferStart;
  unsigned char* BufferEnd;
  // The referent id the next unique pointer written into the body gets: a routine that writes
  // one takes it and moves it on by 4.
  ULONG NextReferentId;
};

// Sizing: `start` is the offset from BufferStart the value would be written at; the answer is the
// offset just past it.
typedef ULONG (*USER_MARSHAL_SIZING_ROUTINE)(ULONG* flags, ULONG start, void* object);
// Marshaling and unmarshaling: `buffer` is where the value starts; the answer is where it ends,
// or null when it could not be written or the bytes are not a value of the type.
typedef unsigned char* (*USER_MARSHAL_MARSHALLING_ROUTINE)(ULONG* flags, unsigned char* buffer, void* object);
typedef unsigned char* (*USER_MARSHAL_UNMARSHALLING_ROUTINE)(ULONG* flags, unsigned char* buffer, void* object);
// Frees what unmarshaling made of a value.
typedef void (*USER_MARSHAL_FREEING_ROUTINE)(ULONG* flags, void* object);

struct USER_MARSHAL_ROUTINE_QUADRUPLE {
  USER_MARSHAL_SIZING_ROUTINE pfnBufferSize;
  USER_MARSHAL_MARSHALLING_ROUTINE pfnMarshall;
  USER_MARSHAL_UNMARSHALLING_ROUTINE pfnUnmarshall;
  USER_MARSHAL_FREEING_ROUTINE pfnFree;
};

// The BSTR's routines. Unmarshaling replaces *bstr, freeing the string it held (null on entry
// for a fresh value); a null BSTR travels as a null pointer and comes back null.
PLATFORM_C ULONG BSTR_UserSize(ULONG* flags, ULONG start, BSTR* bstr);
PLATFORM_C unsigned char* BSTR_UserMarshal(ULONG* flags, unsigned char* buffer, BSTR* bstr);
PLATFORM_C unsigned char* BSTR_UserUnmarshal(ULONG* flags, unsigned char* buffer, BSTR* bstr);
PLATFORM_C void BSTR_UserFree(ULONG* flags, BSTR* bstr);
