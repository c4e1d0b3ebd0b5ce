#pragma once
// The QueryInterface trace: one debugger-output line per answered query, naming the class, the
// interface asked for and whether it failed.
#include <innkeep/guid.h>

#include <string>

namespace frame {

// The interface's display name: when the key HKCR\Interface\{iid} exists, its default value;
// else, when HKCR\CLSID\{iid} exists, "(CLSID???) " and its default value; else the identity in
// registry form. A name that does not fit the 100-byte buffer the trace reads into shows as the
// identity.
std::string interface_display_name(REFIID iid);

// "<class> - <interface>[ - failed]\n"
std::string query_trace_line(const char* class_name, REFIID iid, HRESULT result);

}  // namespace frame
