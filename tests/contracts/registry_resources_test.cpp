// The deliverables' resource scripts, compiled by tools/rc into one module each and read back
// from the file: the registry scripts under their numbers, the type library, string 100, the
// version record, the language, and the desk's dialog.
#include <gtest/gtest.h>
#include <innkeep/dialog_template.h>
#include <innkeep/locale.h>
#include <innkeep/module.h>
#include <innkeep/resource.h>
#include <innkeep/typelib.h>
#include <innkeep/version.h>
#include <innkeep/window.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace innkeep {
namespace {

// A registry script's resource number and the file under CONTRACTS_DIR whose bytes it must equal.
struct Script {
  WORD id;
  const char* file;
};

// What one module's resources must say. `program` selects the .EXE name and the VFT_APP type over
// .DLL and VFT_DLL; `debug_build` is the expected state of the VS_FF_DEBUG flag.
struct Deliverable {
  const char* name;
  std::vector<Script> scripts;
  GUID library;
  bool program;
  bool debug_build;
};

// The dialog test picks Pindrawell by its position, index 6, so a row inserted before it or a new
// order must change that index too.
const Deliverable deliverables[] = {
    {"Telmundra", {{103, "Telmundra.rgs"}}, *guid_from_string("{A9F935EA-E1D8-4877-99D2-79F2077D32E9}"), false, true},
    {"Bravinstel", {{101, "Bravinstel.rgs"}}, *guid_from_string("{83F6FE0D-5CF6-4F2C-8E1C-8303D97D7850}"), false, true},
    {"Quorvath", {{101, "Quorvath.rgs"}}, *guid_from_string("{35D41D98-6292-4E97-9D76-D844271C95D1}"), false, false},
    {"Ostrupel", {{101, "Ostrupel.rgs"}}, *guid_from_string("{91954A30-1576-4102-9139-049BE5AC98A8}"), false, false},
    {"Kelvadine", {{101, "Kelvadine.rgs"}}, *guid_from_string("{1100CFAF-0614-4390-89D2-7EFCD6203D10}"), false, false},
    {"Zuloquent",
     {{100, "ZuloquentAppID.rgs"}, {101, "Zuloquent.rgs"}},
     *guid_from_string("{F437EF34-B538-401F-AF34-02789BC5F283}"),
     true,
     false},
    {"Pindrawell", {{100, "Pindrawell.rgs"}}, *guid_from_string("{388F0C40-5157-4262-A62E-26B8E10620F0}"), true, false},
};

std::string read_file(const std::string& path) {
  // Binary mode keeps line ends as they are, since the text is compared byte for byte with the
  // resource.
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened records a failure without stopping the test, and the function
  // goes on to return empty text.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string module_path(const Deliverable& d) {
  // For Quorvath this gives MODULE_DIR/libcontract_resources_Quorvath.so.
  return std::string(MODULE_DIR) + "/libcontract_resources_" + d.name + ".so";
}

// The module file opened for its resources only, closed at the end of the test.
class ResourceFile {
 public:
  explicit ResourceFile(const std::string& path)
      : module_(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  // Two copies would both free the same module handle.
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;
  ~ResourceFile() {
    // A failed load leaves the handle null; the test that asserts on get() reports it, and there
    // is nothing to free.
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }

  // The bytes of resource `id` of `type` in US English; empty when it is missing.
  std::string bytes(LPCSTR type, WORD id) const {
    HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) return {};
    const void* data = LockResource(LoadResource(module_, found));
    // The resource's memory belongs to the module, so the bytes are copied out and the result
    // stays valid after the file is closed.
    return data ? std::string(static_cast<const char*>(data), SizeofResource(module_, found)) : std::string();
  }

 private:
  HMODULE module_;
};

class ContractResources : public ::testing::TestWithParam<Deliverable> {};

TEST_P(ContractResources, CarryTheirRegistryScriptsTypeLibraryAndName) {
  const Deliverable& d = GetParam();
  ResourceFile file(module_path(d));
  // Fatal, because the lookups below mean nothing without a loaded module.
  ASSERT_NE(file.get(), nullptr) << module_path(d);
  for (const Script& script : d.scripts) {
    EXPECT_EQ(file.bytes("REGISTRY", script.id), read_file(std::string(CONTRACTS_DIR) + "/" + script.file))
        << "REGISTRY " << script.id;
  }
  // A missing resource reads as empty text, so this holds for each module that has no script under
  // 102.
  EXPECT_EQ(file.bytes("REGISTRY", 102), "");

  std::string path = module_path(d);
  ITypeLib* library = nullptr;
  // The path is widened one char at a time, which is right for ASCII paths only.
  ASSERT_EQ(LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), &library), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, d.library);
  // The attributes belong to the library: they are handed back through it, before the library
  // itself is released.
  library->ReleaseTLibAttr(attr);
  library->Release();

  char text[64] = {};
  // LoadStringA returns the length without the NUL: 8 for "Quorvath".
  EXPECT_EQ(LoadStringA(file.get(), 100, text, sizeof text), static_cast<int>(std::string(d.name).size()));
  EXPECT_STREQ(text, d.name);
}

TEST_P(ContractResources, VersionRecordNamesTheModule) {
  const Deliverable& d = GetParam();
  std::string path = module_path(d);
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> record(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, record.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // VerQueryValueA hands out pointers into `record`, so the vector must stay alive and keep its
  // size while `fixed`, `value` and `translation` are in use.
  ASSERT_TRUE(VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  // Each DWORD packs two 16-bit parts, the higher one first: 0x00010000 is 1, 0 and 0x00000001 is
  // 0, 1. Together they are the "1, 0, 0, 1" of the strings below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  // Only the debug bit is compared; other flags may have either value.
  EXPECT_EQ(fixed->dwFileFlags & VS_FF_DEBUG, d.debug_build ? VS_FF_DEBUG : 0u);
  EXPECT_EQ(fixed->dwFileOS, VOS__WINDOWS32);
  EXPECT_EQ(fixed->dwFileType, d.program ? VFT_APP : VFT_DLL);

  std::string module = std::string(d.name) + " Module";
  std::string original = std::string(d.name) + (d.program ? ".EXE" : ".DLL");
  const std::pair<const char*, std::string> strings[] = {
      {"CompanyName", ""},
      {"FileDescription", module},
      {"FileVersion", "1, 0, 0, 1"},
      {"InternalName", d.name},
      {"OriginalFilename", original},
      {"ProductName", module},
      {"ProductVersion", "1, 0, 0, 1"},
      {"OLESelfRegister", ""},
  };
  for (const auto& [key, expected] : strings) {
    char* value = nullptr;
    // The block name is the language and code page in hex: 0409 is US English and 04B0 is 1200,
    // UTF-16. The Translation entry checked at the end must name the same pair.
    std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
    // The query must succeed even where the expected text is empty, so a CompanyName that is
    // missing fails here and is not taken for an empty one.
    ASSERT_TRUE(VerQueryValueA(record.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << key;
    EXPECT_EQ(std::string(value), expected) << key;
  }

  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueA(record.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Four bytes are two WORDs, so the record announces exactly one language and code page pair.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);
}

// GoogleTest builds test names from these strings, so each deliverable's name must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Deliverables, ContractResources, ::testing::ValuesIn(deliverables),
                         [](const ::testing::TestParamInfo<Deliverable>& param) { return param.param.name; });

// Control styles of the template (window.h has the window styles).
constexpr DWORD ds_modalframe = 0x0080, ds_setfont = 0x0040, ds_center = 0x0800;
// The same bit means different things by class: 0x0080 is es_autohscroll on an edit control and
// ds_modalframe on the dialog, so each constant belongs only beside its own kind.
constexpr DWORD bs_defpushbutton = 0x0001, es_autohscroll = 0x0080, ss_right = 0x0002, ss_sunken = 0x1000;

TEST(DeskDialog, TemplateHoldsTheReservationFormInTemplateOrder) {
  // Index 6 is Pindrawell.
  ResourceFile file(module_path(deliverables[6]));
  std::string bytes = file.bytes(RT_DIALOG, 101);
  ASSERT_FALSE(bytes.empty());
  // The bytes of a std::string need not be DWORD-aligned, so they are copied into DWORD storage,
  // with the size rounded up: 10 bytes take 3 DWORDs. The decoder still gets the true byte count,
  // without the padding.
  std::vector<DWORD> aligned((bytes.size() + 3) / 4);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  dialog_template dialog = decode_dialog_template(aligned.data(), bytes.size());

  EXPECT_EQ(dialog.caption, u"Worldwide Hotel Reservations");
  EXPECT_EQ(dialog.cx, 187);
  EXPECT_EQ(dialog.cy, 171);
  EXPECT_TRUE(dialog.has_font);
  EXPECT_EQ(dialog.point_size, 8);
  EXPECT_EQ(dialog.typeface, u"MS Sans Serif");
  DWORD wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | ds_modalframe | ds_center | ds_setfont;
  // The wanted bits must all be set and the three below must all be clear; other style bits are
  // not checked.
  EXPECT_EQ(dialog.style & wanted, wanted);
  EXPECT_EQ(dialog.style & (WS_VISIBLE | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  EXPECT_TRUE(dialog.menu.empty());

  constexpr DWORD edit = WS_BORDER | WS_TABSTOP | es_autohscroll;
  constexpr DWORD label = ss_right | WS_GROUP;
  // Rows are matched with the template's items by index, so moving a control in the template fails
  // the test even if nothing else about it changes.
  struct Control {
    int id;
    const char16_t* class_name;
    const char16_t* text;
    SHORT x, y, cx, cy;
    DWORD style;  // bits that must be set
    DWORD exstyle;
  } controls[] = {
      {1, u"Button", u"Reserve", 69, 120, 50, 14, WS_VISIBLE | WS_TABSTOP | bs_defpushbutton, 0},
      {8, u"Button", u"Close", 130, 120, 50, 14, WS_VISIBLE | WS_TABSTOP, 0},
      {201, u"Edit", u"", 68, 9, 114, 14, edit, 0},
      {202, u"Edit", u"", 68, 27, 114, 14, edit, 0},
      {203, u"Edit", u"", 68, 45, 114, 14, edit, 0},
      {-1, u"Static", u"Hotel Name:", 26, 15, 39, 8, label, 0},
      {-1, u"Static", u"City:", 51, 33, 14, 8, label, 0},
      {-1, u"Static", u"State/Province:", 3, 51, 62, 8, label, 0},
      {-1, u"Static", u"Country:", 40, 69, 25, 8, label, 0},
      {-1, u"Static", u"Arrival Date:", 27, 88, 38, 8, label, 0},
      {-1, u"Static", u"Departure Date:", 16, 107, 49, 8, label, 0},
      {206, u"Edit", u"", 68, 63, 114, 14, edit, 0},
      {207, u"Edit", u"", 68, 101, 114, 14, edit, 0},
      {208, u"Edit", u"", 68, 82, 114, 14, edit, 0},
      {205, u"Static", u"Ready", 3, 148, 179, 20, WS_GROUP | ss_sunken, WS_EX_CLIENTEDGE},
  };
  // Fatal, because the loop uses the same index for both arrays.
  ASSERT_EQ(dialog.items.size(), std::size(controls));
  for (size_t i = 0; i < dialog.items.size(); ++i) {
    const dialog_item& item = dialog.items[i];
    const Control& c = controls[i];
    SCOPED_TRACE(i);
    // Compared as 16 bits, so the -1 of the labels matches whether the decoder gives -1 or 0xFFFF.
    EXPECT_EQ(static_cast<WORD>(item.id), static_cast<WORD>(c.id));
    EXPECT_EQ(item.class_name(), c.class_name);
    EXPECT_EQ(item.text.text, c.text);
    EXPECT_EQ(item.x, c.x);
    EXPECT_EQ(item.y, c.y);
    EXPECT_EQ(item.cx, c.cx);
    EXPECT_EQ(item.cy, c.cy);
    // `style` lists only the bits that must be present, while `exstyle` must match exactly.
    EXPECT_EQ(item.style & c.style, c.style);
    EXPECT_EQ(item.exstyle, c.exstyle);
    EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
  }
  // Only the status line is left-aligned among the statics; the labels are right-aligned.
  EXPECT_EQ(dialog.items[14].style & 0x3u, 0u);
}

}  // namespace
}  // namespace innkeep
