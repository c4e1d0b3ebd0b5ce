#pragma once
// The codes of NDR format strings that the engine reads: procedure headers, parameter
// attributes and type descriptions. Only these are interpreted; any other is refused.
#include <cstdint>

namespace innkeep::rpc {

namespace fc {
// Base types.
constexpr uint8_t byte = 0x01, char8 = 0x02, small = 0x03, usmall = 0x04, wchar = 0x05, short16 = 0x06, ushort16 = 0x07,
                  long32 = 0x08, ulong32 = 0x09, float32 = 0x0A, hyper = 0x0B, double64 = 0x0C, enum16 = 0x0D,
                  enum32 = 0x0E, error_status = 0x10;
// Pointers: reference, unique, the unique form object interfaces use.
constexpr uint8_t ref_pointer = 0x11, unique_pointer = 0x12, object_pointer = 0x13;
constexpr uint8_t conformant_struct = 0x17, conformant_array = 0x1B;
constexpr uint8_t auto_handle = 0x33;
constexpr uint8_t pad = 0x5C, end = 0x5B;
constexpr uint8_t user_marshal = 0xB4;
}  // namespace fc

// A pointer description's attribute byte.
namespace pointer_flag {
constexpr uint8_t allocate_all_nodes = 0x01, dont_free = 0x02, allocated_on_stack = 0x04, simple_pointer = 0x08;
}

// A user-marshal description's flag byte: the wire form's pointer kind, then the alignment mask.
namespace user_marshal_flag {
constexpr uint8_t unique = 0x80, ref = 0x40, pointer_kinds = 0xC0, alignment_mask = 0x0F;
}

// A conformance description: the kind in the high nibble of its first byte, the variable's base
// type in the low one; then an operator and a 16-bit offset.
namespace conformance {
constexpr uint8_t normal = 0x00, top_level = 0x20, constant = 0x40, kinds = 0xF0;
constexpr uint8_t no_operator = 0x00;
}  // namespace conformance

// The procedure header's Oi flags.
namespace oi_flag {
constexpr uint8_t object_proc = 0x04, has_rpc_flags = 0x08, v2_interpreter = 0x20, new_init_routines = 0x40;
}

// The interpreter flags of the second-generation header.
namespace oi2_flag {
constexpr uint8_t server_must_size = 0x01, client_must_size = 0x02, has_return = 0x04, has_pipes = 0x08,
                  has_async_uuid = 0x20, has_extensions = 0x40, has_async_handle = 0x80;
}

// A parameter's 16-bit attributes; bits 13 to 15 give the bytes a stub provides for an [out]
// referent, in units of 8.
namespace param_flag {
constexpr uint16_t must_size = 0x0001, must_free = 0x0002, is_pipe = 0x0004, is_in = 0x0008, is_out = 0x0010,
                   is_return = 0x0020, is_base_type = 0x0040, is_by_value = 0x0080, is_simple_ref = 0x0100,
                   dont_call_free_inst = 0x0200, save_for_async_finish = 0x0400, server_alloc_size = 0xE000;
constexpr int server_alloc_shift = 13;
}  // namespace param_flag

}  // namespace innkeep::rpc
