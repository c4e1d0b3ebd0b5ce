// Reading and writing the type library byte form (typelib_format.md).
#include <cstring>
#include <map>

#include <innkeep/internal/typelib_model.h>
#include "innkeep/byte_reader.h"
#include "innkeep/byte_writer.h"

namespace innkeep::typelib {
namespace {

// Turns a Library into a flat byte image and back. Writer first collects each kind of record in a
// buffer of its own, then emits the header, the section table and the buffers in order. Records
// point at each other by position: strings by index, and members, parameters and custom data by a
// first and a count. Reader checks the header and the table before it touches a record, then
// rebuilds the Library, throwing FormatError when a check fails. Both sides spell out the same
// field offsets, so a change to a record must be made in both and in kRecordSize.
constexpr char kMagic[4] = {'I', 'K', 'T', 'L'};
constexpr WORD kFormatMajor = 1;
constexpr WORD kFormatMinor = 0;
// The fixed fields take 68 bytes and the table 9 sections of 8 bytes each: 68 + 72 = 140. A new
// section changes this number.
constexpr uint32_t kHeaderSize = 140;
constexpr uint32_t kSectionTable = 68;
constexpr uint32_t kMaxPointers = 8;
// Exclusive limit on inherited plus own slots. It lets the byte offset of a slot fit the SHORT
// oVft of a FUNCDESC: with 8-byte pointers 4095 * 8 is 32760, below 32767.
constexpr uint32_t kMaxSlots = 4096;
// Strings are shared, so a short image could name one long string from every record.
constexpr size_t kMaxText = size_t{16} << 20;  // code units, counted at each use

// The values are positions in the section table and in kRecordSize, and the array of bodies in
// Writer::run lists its buffers in the same order. kSections is the count and must stay last.
enum Section : int {
  kStrings,
  kPool,
  kImports,
  kReferences,
  kTypes,
  kFunctions,
  kParams,
  kImplTypes,
  kCustoms,
  kSections
};
// Bytes per record, in the order of Section. The pool has size 1, so its count is a number of
// bytes.
constexpr uint32_t kRecordSize[kSections] = {8, 1, 24, 24, 64, 48, 16, 8, 24};

// ---- writing ----

class Writer {
 public:
  explicit Writer(const Library& library) : library_(library) {}

  // The sections are filled before the header is written, because the header holds string indexes
  // and the range of the library's own custom data, and the table needs the final sizes.
  std::vector<uint8_t> run() {
    uint32_t name = string(library_.name), help = string(library_.help), help_file = string(library_.help_file);
    for (const auto& import : library_.imports) write_import(import);
    for (const auto& reference : library_.references) write_reference(reference);
    for (const auto& type : library_.types) write_type(type);
    auto library_custom = write_customs(library_.custom);

    byte_writer out;
    out.raw(kMagic, sizeof kMagic);
    out.u16(kFormatMajor);
    out.u16(kFormatMinor);
    // The total size is not known yet; the zero written here is replaced at the end, once the
    // sections have been added.
    size_t size_at = out.size();
    out.u32(0);
    out.u32(kHeaderSize);
    out.raw(&library_.libid, 16);
    out.u32(library_.lcid);
    out.u16(static_cast<WORD>(library_.syskind));
    out.u16(library_.major);
    out.u16(library_.minor);
    out.u16(library_.flags);
    out.u32(name);
    out.u32(help);
    out.u32(help_file);
    out.u32(library_.help_context);
    out.u32(library_custom.first);
    out.u32(library_custom.second);
    // The section table: each section's offset and count, known once the header is written.
    const byte_writer* bodies[kSections] = {&strings_,   &pool_,   &imports_,    &references_, &types_,
                                            &functions_, &params_, &impl_types_, &customs_};
    // The sections follow the header without gaps, so each offset is the previous one plus the
    // size of the body before it.
    size_t offset = kHeaderSize;
    for (int s = 0; s < kSections; ++s) {
      out.u32(static_cast<uint32_t>(offset));
      out.u32(static_cast<uint32_t>(bodies[s]->size() / kRecordSize[s]));
      offset += bodies[s]->size();
    }
    for (const byte_writer* body : bodies) out.raw(body->bytes());
    out.u32_at(size_at, static_cast<uint32_t>(out.size()));
    return std::move(out).bytes();
  }

 private:
  using Range = std::pair<uint32_t, uint32_t>;

  // Returns the index of the string's record, adding the text on first use only. In stdole the
  // name "stdole" becomes record 0 and the help text "OLE Automation" record 1. An empty string
  // gets a record too, with length 0.
  uint32_t string(const std::u16string& text) {
    auto found = interned_.find(text);
    if (found != interned_.end()) return found->second;
    uint32_t index = static_cast<uint32_t>(strings_.size() / 8);
    // The offset counts bytes in the pool while the length counts UTF-16 units: "stdole" has
    // length 6 and fills 12 bytes, so the next text starts at 12.
    strings_.u32(static_cast<uint32_t>(pool_.size()));
    strings_.u32(static_cast<uint32_t>(text.size()));
    pool_.utf16(text);
    interned_.emplace(text, index);
    return index;
  }

  static void add_type(byte_writer& out, const Type& type) {
    out.u8(type.pointers);
    out.u8(0);
    out.u16(type.base);
    out.u32(type.href);
  }

  Range write_customs(const std::vector<Custom>& customs) {
    // The first index is taken before the records are appended. The loop adds to no ranged section
    // but this one, so the range stays contiguous.
    Range range{static_cast<uint32_t>(customs_.size() / kRecordSize[kCustoms]), static_cast<uint32_t>(customs.size())};
    for (const auto& custom : customs) {
      customs_.raw(&custom.guid, 16);
      customs_.u16(custom.vt);
      customs_.u16(0);
      // One 32-bit field serves both kinds: a string index for VT_BSTR, otherwise the number
      // itself. Reader uses vt to tell them apart.
      customs_.u32(custom.vt == VT_BSTR ? string(custom.text) : static_cast<uint32_t>(custom.number));
    }
    return range;
  }

  void write_import(const Import& import) {
    imports_.raw(&import.libid, 16);
    imports_.u16(import.major);
    imports_.u16(import.minor);
    imports_.u32(string(import.file));
  }

  void write_reference(const Reference& reference) {
    references_.u16(reference.import);
    references_.u16(0);
    references_.u32(reference.index);
    references_.raw(&reference.guid, 16);
  }

  void write_type(const TypeEntry& type) {
    Range functions{static_cast<uint32_t>(functions_.size() / kRecordSize[kFunctions]),
                    static_cast<uint32_t>(type.functions.size())};
    byte_writer function_records;
    for (const auto& function : type.functions) {
      // Taken before the parameters are appended, so `first` is the index the first of them will
      // get. With no parameters the range is empty and just marks the current end.
      Range params{static_cast<uint32_t>(params_.size() / kRecordSize[kParams]),
                   static_cast<uint32_t>(function.params.size())};
      for (const auto& param : function.params) {
        params_.u32(string(param.name));
        params_.u16(param.flags);
        params_.u16(0);
        add_type(params_, param.type);
      }
      Range custom = write_customs(function.custom);
      function_records.u32(static_cast<uint32_t>(function.memid));
      function_records.u32(static_cast<uint32_t>(function.invkind));
      function_records.u16(function.flags);
      function_records.u16(0);
      function_records.u32(string(function.name));
      function_records.u32(string(function.help));
      function_records.u32(function.help_context);
      add_type(function_records, function.result);
      function_records.u32(params.first);
      function_records.u32(params.second);
      function_records.u32(custom.first);
      function_records.u32(custom.second);
    }
    // The records of one type go in as one run, starting at the index noted in `functions` above.
    functions_.raw(function_records.bytes());
    Range impls{static_cast<uint32_t>(impl_types_.size() / kRecordSize[kImplTypes]),
                static_cast<uint32_t>(type.impl_types.size())};
    for (const auto& impl : type.impl_types) {
      impl_types_.u32(impl.href);
      impl_types_.u32(static_cast<uint32_t>(impl.flags));
    }
    Range custom = write_customs(type.custom);
    types_.u32(static_cast<uint32_t>(type.kind));
    types_.raw(&type.guid, 16);
    types_.u32(string(type.name));
    types_.u32(string(type.help));
    types_.u32(type.help_context);
    types_.u16(type.flags);
    types_.u16(type.major);
    types_.u16(type.minor);
    types_.u16(type.inherited_slots);
    // Three pairs of first and count, in the order in which Reader::type looks for them at offsets
    // 40, 48 and 56.
    for (uint32_t v : {functions.first, functions.second, impls.first, impls.second, custom.first, custom.second})
      types_.u32(v);
  }

  const Library& library_;
  // Maps each text already in the pool to the index of its record in strings_.
  std::map<std::u16string, uint32_t> interned_;
  byte_writer strings_, pool_, imports_, references_, types_, functions_, params_, impl_types_, customs_;
};

// ---- reading ----

[[noreturn]] void damaged(const std::string& what) { throw FormatError{TYPE_E_INVDATAREAD, what}; }

// A closed list of the base types a record may carry. VT_PTR is not among them, since pointer
// levels are held in the separate count of Type.
bool valid_base(VARTYPE vt) {
  switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_VOID:
    case VT_HRESULT:
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_USERDEFINED: return true;
    default: return false;
  }
}

// A read past the image or the record it is in: the section checks below keep every record
// inside the image, so this only catches what they miss.
struct image_fault {
  static FormatError error(const byte_read_fault& f) {
    return {TYPE_E_INVDATAREAD, std::string(f.what) + " at offset " + std::to_string(f.offset) + " runs past the " +
                                    std::to_string(f.size) + " bytes it lies in"};
  }
};

// A string whose text lies outside the string pool.
struct pool_fault {
  static FormatError error(const byte_read_fault&) { return {TYPE_E_INVDATAREAD, "a string runs past the pool"}; }
};

class Reader {
 public:
  // The pool reader starts out empty and is set in run(), once the section table has been checked.
  Reader(const uint8_t* bytes, size_t size) : in_(bytes, size), pool_(nullptr, 0) {}

  Library run() {
    // Eight bytes cover the magic and both version numbers, so a foreign or newer image is
    // reported as such before its size and layout are judged.
    if (in_.size() < 8 || std::memcmp(in_.bytes_at(0, 4, "the magic").data(), kMagic, 4) != 0)
      throw FormatError{TYPE_E_UNSUPFORMAT, "not a type library (no IKTL magic)"};
    // Only the major number decides; the minor one appears in the message but does not stop the
    // reading.
    if (u16(in_, 4) != kFormatMajor)
      throw FormatError{TYPE_E_UNSUPFORMAT, "type library format version " + std::to_string(u16(in_, 4)) + "." +
                                                std::to_string(u16(in_, 6)) + " is not readable by version 1"};
    if (in_.size() < kHeaderSize) damaged("the header is cut short");
    // The sizes must be equal, so an image that was cut short and one with extra bytes at the end
    // are both refused.
    if (u32(in_, 8) != in_.size())
      damaged("the recorded size " + std::to_string(u32(in_, 8)) + " is not the size given, " +
              std::to_string(in_.size()));
    header_size_ = u32(in_, 12);
    // A header longer than 140 bytes is accepted: the known fields keep their offsets and the
    // sections must start after the recorded size.
    if (header_size_ < kHeaderSize || header_size_ > in_.size()) damaged("the header size is out of range");
    for (int s = 0; s < kSections; ++s) {
      offset_[s] = u32(in_, kSectionTable + 8 * s);
      count_[s] = u32(in_, kSectionTable + 8 * s + 4);
      // The count is widened before the multiplication, so that with a 64-bit size_t a large count
      // cannot wrap round to a small product that seems to fit.
      if (offset_[s] < header_size_ || !in_.fits(offset_[s], size_t(count_[s]) * kRecordSize[s]))
        damaged("section " + std::to_string(s) + " lies outside the file");
    }
    pool_ = byte_reader<pool_fault>(in_.bytes_at(offset_[kPool], count_[kPool], "the pool"));
    // One flag per record, set up before the first call of range(), which marks the records it
    // hands out.
    for (int s : {kFunctions, kParams, kImplTypes, kCustoms}) claimed_[s].assign(count_[s], false);

    Library library;
    library.libid = guid(in_, 16);
    library.lcid = u32(in_, 32);
    WORD syskind = u16(in_, 36);
    if (syskind > SYS_WIN64) damaged("unknown system kind");
    library.syskind = static_cast<SYSKIND>(syskind);
    library.major = u16(in_, 38);
    library.minor = u16(in_, 40);
    library.flags = u16(in_, 42);
    library.name = string(u32(in_, 44));
    library.help = string(u32(in_, 48));
    library.help_file = string(u32(in_, 52));
    library.help_context = u32(in_, 56);
    library.custom = customs(range(kCustoms, in_, 60));

    for (uint32_t i = 0; i < count_[kImports]; ++i) {
      Bytes r = record(kImports, i);
      Import import;
      import.libid = guid(r, 0);
      import.major = u16(r, 16);
      import.minor = u16(r, 18);
      import.file = string(u32(r, 20));
      library.imports.push_back(std::move(import));
    }
    for (uint32_t i = 0; i < count_[kReferences]; ++i) {
      Bytes r = record(kReferences, i);
      Reference reference;
      reference.import = u16(r, 0);
      reference.index = u32(r, 4);
      reference.guid = guid(r, 8);
      // Imports are numbered from 1 and 0 means this library, so with two imports the values 0, 1
      // and 2 are valid. The imports have to be read before this test.
      if (reference.import > library.imports.size()) damaged("a reference names a missing import");
      // Only an index into this library can be checked here; the types of an import are not at
      // hand.
      if (reference.import == 0 && reference.index >= count_[kTypes]) damaged("a reference names a missing type");
      library.references.push_back(reference);
    }
    for (uint32_t i = 0; i < count_[kTypes]; ++i) library.types.push_back(type(record(kTypes, i)));
    return library;
  }

 private:
  using Range = std::pair<uint32_t, uint32_t>;
  using Bytes = byte_reader<image_fault>;

  static uint16_t u16(const Bytes& b, size_t at) { return b.u16_at(at, "a field"); }
  static uint32_t u32(const Bytes& b, size_t at) { return b.u32_at(at, "a field"); }
  static GUID guid(const Bytes& b, size_t at) {
    GUID g;
    std::memcpy(&g, b.bytes_at(at, sizeof g, "a GUID").data(), sizeof g);
    return g;
  }
  // Record `index` of `section` as bytes of its own, so that no field is read past its record
  // (and, where the record's size is a known constant, the fields' checks cost nothing).
  Bytes record(int section, uint32_t index) const {
    return in_.part(offset_[section] + size_t(index) * kRecordSize[section], kRecordSize[section], "a record");
  }

  // A {first, count} pair stored at `at`, checked against its section. No record lies in two
  // ranges: shared ranges would let a small image decode to the product of its sections.
  Range range(int section, const Bytes& b, size_t at) {
    Range r{u32(b, at), u32(b, at + 4)};
    // The sum is formed in 64 bits: a first of 0xFFFFFFFF with a count of 2 would wrap to 1 in 32
    // bits and pass. Once this check holds, first + second fits uint32_t, which the loops over
    // ranges depend on.
    if (uint64_t(r.first) + r.second > count_[section]) damaged("a range runs past section " + std::to_string(section));
    std::vector<bool>& claimed = claimed_[section];
    // An empty range claims nothing, so several owners may hold the same empty one.
    for (uint32_t i = r.first; i < r.first + r.second; ++i) {
      if (claimed[i])
        damaged("record " + std::to_string(i) + " of section " + std::to_string(section) + " lies in two ranges");
      claimed[i] = true;
    }
    return r;
  }

  std::u16string string(uint32_t index) {
    if (index >= count_[kStrings]) damaged("a string index is out of range");
    Bytes r = record(kStrings, index);
    uint32_t offset = u32(r, 0), length = u32(r, 4);
    // Reading through pool_ rather than the whole image confines the text to the pool, whatever
    // offset and length the record names.
    auto units = pool_.bytes_at(offset, size_t(length) * 2, "a string");
    // Tested before the text is allocated and before the subtraction, so text_left_ cannot drop
    // below zero. A text of 1000 units used by 50 records counts as 50000.
    if (length > text_left_)
      damaged("the library's text, counted at each use of a string, exceeds " + std::to_string(kMaxText) +
              " characters");
    text_left_ -= length;
    std::u16string text(length, u'\0');
    // Copied as bytes, because the offset may be odd and the units need not be aligned for
    // char16_t.
    std::memcpy(text.data(), units.data(), units.size());
    return text;
  }

  // Reads the 8 bytes that add_type() writes: the pointer count, a filler byte that is ignored,
  // the base type and the href.
  Type type_spec(const Bytes& b, size_t at) const {
    Type t;
    t.pointers = b.u8_at(at, "a type");
    t.base = u16(b, at + 2);
    t.href = u32(b, at + 4);
    if (t.pointers > kMaxPointers) damaged("a type is nested too deep");
    if (!valid_base(t.base)) damaged("a type has an unknown VARTYPE " + std::to_string(t.base));
    // The href has a meaning for VT_USERDEFINED alone, so it is not tested for other bases.
    if (t.base == VT_USERDEFINED && t.href >= count_[kReferences]) damaged("a type names a missing reference");
    return t;
  }

  // Expects a range that has passed through range(), so the indexes need no further check here.
  std::vector<Custom> customs(Range records) {
    std::vector<Custom> out;
    for (uint32_t i = records.first; i < records.first + records.second; ++i) {
      Bytes r = record(kCustoms, i);
      Custom c;
      c.guid = guid(r, 0);
      c.vt = u16(r, 16);
      if (c.vt == VT_BSTR)
        c.text = string(u32(r, 20));
      else if (c.vt == VT_I4)
        c.number = static_cast<int32_t>(u32(r, 20));
      else
        damaged("custom data of an unknown VARTYPE");
      out.push_back(std::move(c));
    }
    return out;
  }

  Function function(const Bytes& r) {
    Function f;
    f.memid = static_cast<MEMBERID>(u32(r, 0));
    uint32_t invkind = u32(r, 4);
    // The invoke kinds are single bits, and a function must have exactly one of them; a
    // combination such as get and put is refused.
    if (invkind != INVOKE_FUNC && invkind != INVOKE_PROPERTYGET && invkind != INVOKE_PROPERTYPUT &&
        invkind != INVOKE_PROPERTYPUTREF)
      damaged("a function has an unknown invoke kind");
    f.invkind = static_cast<INVOKEKIND>(invkind);
    f.flags = u16(r, 8);
    f.name = string(u32(r, 12));
    f.help = string(u32(r, 16));
    f.help_context = u32(r, 20);
    f.result = type_spec(r, 24);
    Range params = range(kParams, r, 32);
    // The limit is the largest SHORT, the type of cParams in the FUNCDESC built from this
    // function.
    if (params.second > 0x7FFF) damaged("a function has too many parameters");
    for (uint32_t i = params.first; i < params.first + params.second; ++i) {
      Bytes p = record(kParams, i);
      Param param;
      param.name = string(u32(p, 0));
      param.flags = u16(p, 4);
      param.type = type_spec(p, 8);
      f.params.push_back(std::move(param));
    }
    f.custom = customs(range(kCustoms, r, 40));
    return f;
  }

  TypeEntry type(const Bytes& r) {
    TypeEntry t;
    uint32_t kind = u32(r, 0);
    if (kind >= TKIND_MAX) damaged("a type has an unknown kind");
    t.kind = static_cast<TYPEKIND>(kind);
    t.guid = guid(r, 4);
    t.name = string(u32(r, 20));
    t.help = string(u32(r, 24));
    t.help_context = u32(r, 28);
    t.flags = u16(r, 32);
    t.major = u16(r, 34);
    t.minor = u16(r, 36);
    t.inherited_slots = u16(r, 38);
    Range functions = range(kFunctions, r, 40);
    Range impls = range(kImplTypes, r, 48);
    // Both counts end up in WORD fields of TYPEATTR, where a larger number would be cut off.
    if (functions.second > 0xFFFF || impls.second > 0xFFFF) damaged("a type has too many members");
    // The count of functions is at most 0xFFFF by now, so the sum cannot overflow. 3 inherited
    // slots leave room for 4092 functions.
    if (uint32_t(t.inherited_slots) + functions.second >= kMaxSlots) damaged("a type has too many vtable slots");
    for (uint32_t i = functions.first; i < functions.first + functions.second; ++i)
      t.functions.push_back(function(record(kFunctions, i)));
    for (uint32_t i = impls.first; i < impls.first + impls.second; ++i) {
      Bytes p = record(kImplTypes, i);
      ImplType impl{u32(p, 0), static_cast<INT>(u32(p, 4))};
      // Tested against the section's count, so that an href kept in the model is an index into
      // library.references.
      if (impl.href >= count_[kReferences]) damaged("an implemented type names a missing reference");
      t.impl_types.push_back(impl);
    }
    t.custom = customs(range(kCustoms, r, 56));
    return t;
  }

  Bytes in_;
  byte_reader<pool_fault> pool_;  // the string pool, once the sections are checked
  uint32_t header_size_ = 0;
  uint32_t offset_[kSections] = {};
  uint32_t count_[kSections] = {};
  std::vector<bool> claimed_[kSections];  // of the ranged sections: the records a range has taken
  // Units of text that may still be decoded. Shared by the whole library, so it goes down across
  // types, functions and parameters alike.
  size_t text_left_ = kMaxText;
};

}  // namespace

// Writer checks no limits, so a Library meant to be read back must keep those that Reader
// enforces, such as at most 8 pointer levels and fewer than 4096 slots.
std::vector<uint8_t> encode(const Library& library) { return Writer(library).run(); }

// A Reader serves one image: its claimed records and its text allowance are used up by run(), so
// each call makes a new one.
Library decode(const uint8_t* bytes, size_t size) { return Reader(bytes, size).run(); }

}  // namespace innkeep::typelib
