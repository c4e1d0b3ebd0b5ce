// The Reservation stream: byte layout as written, what Load accepts, and every failure of the
// loader and the writer.
#include <innkeep/debug_output.h>
#include <innkeep/memory_stream.h>
#include <innkeep/persist.h>
#include <innkeep/test_streams.h>
#include <innkeep/typelib.h>

#include <cstring>

#include "reservation_fixture.h"

namespace reservation_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the host's byte order: 0x0300 becomes 00 03.
void append_u16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void append_u32(Bytes& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
// Builds tag, byte count, UTF-16 units and a closing NUL. The count covers the NUL too, so "Ritz"
// gives 4 * 2 + 2 = 10 and an empty text gives 2.
void append_text_record(Bytes& b, std::u16string_view text) {
  append_u16(b, VT_BSTR);
  append_u32(b, static_cast<uint32_t>(text.size() * 2 + 2));
  for (char16_t c : text) append_u16(b, c);
  append_u16(b, 0);
}
// Records follow the version with no padding and no record count, so a stream Load can accept in
// full needs exactly six texts.
Bytes stream_of(uint32_t version, std::initializer_list<std::u16string_view> texts) {
  Bytes b;
  append_u32(b, version);
  for (auto t : texts) append_text_record(b, t);
  return b;
}

// The bytes of a stream from its start, leaving its position where it was.
Bytes contents(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  LARGE_INTEGER zero{};
  ULARGE_INTEGER was{};
  // A zero move from the current position only reports it. It has to be taken before the rewind,
  // or there would be nothing to go back to.
  stream->Seek(zero, STREAM_SEEK_CUR, &was);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  Bytes b(stat.cbSize.QuadPart);
  ULONG read = 0;
  stream->Read(b.data(), static_cast<ULONG>(b.size()), &read);
  LARGE_INTEGER back{};
  back.QuadPart = static_cast<LONGLONG>(was.QuadPart);
  stream->Seek(back, STREAM_SEEK_SET, nullptr);
  return b;
}

ULONGLONG position(IStream* stream) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER at{};
  stream->Seek(zero, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

class ReservationStreamTest : public ReservationTest {
 protected:
  // The pointer returned is borrowed: callers must not release it, and may use it only while `r`
  // is alive.
  IPersistStreamInit* persist(IReservation* r) {
    IPersistStreamInit* p = nullptr;
    EXPECT_EQ(r->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&p)), S_OK);
    p->Release();  // the object holds it alive through `r`
    return p;
  }
  // `values` must hold at least six texts, in the record's property order; the indexing below does
  // not check.
  void fill(IReservation* r, std::initializer_list<const char16_t*> values) {
    const char16_t* const* v = values.begin();
    Text t0(v[0]), t1(v[1]), t2(v[2]), t3(v[3]), t4(v[4]), t5(v[5]);
    r->put_HotelName(t0.get());
    r->put_City(t1.get());
    r->put_StateProvince(t2.get());
    r->put_Country(t3.get());
    r->put_ArrivalDate(t4.get());
    r->put_DepartureDate(t5.get());
  }
  // Returns the six texts in stream order, so that index 0 is the first record's property. A null
  // BSTR and an empty one both come back as an empty string, so comparisons made here cannot tell
  // them apart.
  std::vector<std::u16string> values(IReservation* r) {
    Text t[6];
    r->get_HotelName(t[0].out());
    r->get_City(t[1].out());
    r->get_StateProvince(t[2].out());
    r->get_Country(t[3].out());
    r->get_ArrivalDate(t[4].out());
    r->get_DepartureDate(t[5].out());
    std::vector<std::u16string> v;
    for (auto& x : t) v.push_back(x.str());
    return v;
  }
  // Loads from a fresh stream over `bytes`. With `kept` the caller takes over the stream, to look
  // at its position, and must release it; otherwise it is released here.
  HRESULT load(IReservation* r, const Bytes& bytes, IStream** kept = nullptr) {
    IStream* stream = innkeep::create_memory_stream(bytes);
    HRESULT hr = persist(r)->Load(stream);
    if (kept != nullptr)
      *kept = stream;
    else
      stream->Release();
    return hr;
  }
  // Must stay equal to the texts fill_old() puts: tests compare against it to show that a failed
  // Load changed nothing.
  const std::vector<std::u16string> kOld{u"old0", u"old1", u"old2", u"old3", u"old4", u"old5"};
  void fill_old(IReservation* r) { fill(r, {u"old0", u"old1", u"old2", u"old3", u"old4", u"old5"}); }
};

TEST_F(ReservationStreamTest, NewObjectSavesFiftyTwoBytes) {
  IStream* stream = innkeep::create_memory_stream({});
  ASSERT_EQ(persist(make())->Save(stream, TRUE), S_OK);
  // The version 0x300, low byte first. With six empty records of 2 + 4 + 2 bytes each, the stream
  // comes to 4 + 6 * 8 = 52 bytes.
  Bytes expected = {0x00, 0x03, 0x00, 0x00};
  for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(contents(stream), expected);
  EXPECT_EQ(position(stream), 52u) << "Save leaves the stream just after what it wrote";
  stream->Release();
}

TEST_F(ReservationStreamTest, FourCharacterValueIsTagCountCharactersAndTerminator) {
  IReservation* r = make();
  Text hotel(u"Ritz");
  r->put_HotelName(hotel.get());
  IStream* stream = innkeep::create_memory_stream({});
  ASSERT_EQ(persist(r)->Save(stream, FALSE), S_OK);
  Bytes b = contents(stream);
  // The version, one record of 2 + 4 + 10 bytes and five empty ones of 8: 4 + 16 + 40 = 60.
  ASSERT_EQ(b.size(), 60u);
  Bytes record(b.begin() + 4, b.begin() + 20);
  EXPECT_EQ(record, (Bytes{0x08, 0x00, 0x0A, 0x00, 0x00, 0x00, 'R', 0, 'i', 0, 't', 0, 'z', 0, 0, 0}));
  stream->Release();
}

TEST_F(ReservationStreamTest, SaveThenLoadReproducesTheRecord) {
  IReservation* original = make();
  fill(original, {u"Hôtel du Lac", u"Genève", u"GE", u"Suisse", u"9/1/2000", u"9/23/2000"});
  IStream* stream = innkeep::create_memory_stream({});
  ASSERT_EQ(persist(original)->Save(stream, TRUE), S_OK);
  LARGE_INTEGER zero{};
  // Save leaves the position at the end of its output, so without this rewind Load would find no
  // version to read.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  IReservation* copy = make();
  ASSERT_EQ(persist(copy)->Load(stream), S_OK);
  EXPECT_EQ(values(copy), values(original));
  Text a, b;
  original->get_Summary(a.out());
  copy->get_Summary(b.out());
  EXPECT_EQ(a.str(), b.str());
  stream->Release();
}

TEST_F(ReservationStreamTest, SaveAndLoadGoThroughDispatchAskedForOnce) {
  IReservation* r = make();
  // Fetched before either capture starts, so that this QueryInterface cannot add a line to the
  // captured text.
  IPersistStreamInit* p = persist(r);
  const std::string one_query = "CReservation - " + innkeep::guid_to_string(IID_IDispatch) + "\n";
  IStream* stream = innkeep::create_memory_stream({});
  {
    innkeep::DebugOutputCapture capture;
    ASSERT_EQ(p->Save(stream, TRUE), S_OK);
    EXPECT_EQ(capture.text(), one_query);
  }
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  {
    innkeep::DebugOutputCapture capture;
    ASSERT_EQ(p->Load(stream), S_OK);
    EXPECT_EQ(capture.text(), one_query);
  }
  stream->Release();
}

TEST_F(ReservationStreamTest, VersionsUpToThreeHundredLoadAndLaterOnesChangeNothing) {
  IReservation* r = make();
  fill_old(r);
  // The refused version goes first, while the object still holds the old texts; after the good
  // load below, there would be none left to compare.
  EXPECT_EQ(load(r, stream_of(0x301, {u"a", u"b", u"c", u"d", u"e", u"f"})), E_FAIL);
  EXPECT_EQ(values(r), kOld);
  EXPECT_EQ(load(r, stream_of(0, {u"a", u"b", u"c", u"d", u"e", u"f"})), S_OK);
  EXPECT_EQ(values(r), (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e", u"f"}));
}

TEST_F(ReservationStreamTest, EmptyTextRecordsMakeEmptyProperties) {
  IReservation* r = make();
  fill_old(r);
  Bytes b;
  append_u32(b, 0x300);
  append_u16(b, VT_BSTR);
  // A count of zero has no bytes after it, not even a NUL. The five records below are the other
  // form of empty: a count of 2 and the NUL alone. Both must replace the old text.
  append_u32(b, 0);  // no text at all
  for (int i = 0; i < 5; ++i) append_text_record(b, u"");
  ASSERT_EQ(load(r, b), S_OK);
  EXPECT_EQ(values(r), std::vector<std::u16string>(6));
}

TEST_F(ReservationStreamTest, LoadedTextKeepsItsCharactersUpToTheFirstNul) {
  IReservation* r = make();
  // The explicit length keeps the NUL and "cd" in the record, whose count is 5 * 2 + 2 = 12. A
  // view made from the bare literal would stop at "ab" and test nothing.
  ASSERT_EQ(load(r, stream_of(0x300, {std::u16string_view(u"ab\0cd", 5), u"b", u"c", u"d", u"e", u"f"})), S_OK);
  EXPECT_EQ(values(r)[0], u"ab");
}

TEST_F(ReservationStreamTest, CutInsideTheFourthRecordKeepsThreeNewAndThreeOldValues) {
  IReservation* r = make();
  fill_old(r);
  Bytes b = stream_of(0x300, {u"n0", u"n1", u"n2", u"n3", u"n4", u"n5"});
  // A two-character text makes a record of 2 + 4 + 6 = 12 bytes, so the fourth starts at offset
  // 40. Cutting at 45 leaves its tag and three of the four count bytes.
  size_t fourth = 4 + 3 * (2 + 4 + 6);
  b.resize(fourth + 5);
  EXPECT_EQ(load(r, b), E_FAIL);
  // Load puts each property as soon as its record is read and does not undo earlier puts when a
  // later record fails.
  EXPECT_EQ(values(r), (std::vector<std::u16string>{u"n0", u"n1", u"n2", u"old3", u"old4", u"old5"}));
}

TEST_F(ReservationStreamTest, FixedSizeRecordsAreConvertedToText) {
  // These payloads follow the tag directly, low byte first, with no byte count. The VT_DATE bytes
  // are the double 36770, the days from 30 December 1899 to 1 September 2000; VT_BOOL's FF FF is
  // VARIANT_TRUE, which is -1.
  struct Case {
    VARTYPE tag;
    Bytes payload;
    std::u16string text;
  } cases[] = {
      {VT_I4, {42, 0, 0, 0}, u"42"},
      {VT_I2, {0xFF, 0xFF}, u"-1"},
      {VT_UI1, {200}, u"200"},
      {VT_BOOL, {0xFF, 0xFF}, u"-1"},
      {VT_R8, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, u"2.5"},
      {VT_DATE, {0, 0, 0, 0, 0x40, 0xF4, 0xE1, 0x40}, u"9/1/2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Bytes b;
    append_u32(b, 0x300);
    append_u16(b, c.tag);
    b.insert(b.end(), c.payload.begin(), c.payload.end());
    // Load needs six records to succeed. These also show that the payload's size was taken
    // correctly, since a wrong size would misplace every tag after it.
    for (int i = 0; i < 5; ++i) append_text_record(b, u"x");
    IReservation* r = make();
    ASSERT_EQ(load(r, b), S_OK);
    EXPECT_EQ(values(r)[0], c.text);
  }
}

TEST_F(ReservationStreamTest, TextRecordsOfOtherTagsGoThroughTheirType) {
  // Tags without a fixed-size payload carry text, converted to the tag's type before the put.
  Bytes b;
  append_u32(b, 0x300);
  append_text_record(b, u"discarded");
  // Offset 4 is the low byte of the first tag, just after the version. The high byte is already
  // zero, so this one write turns VT_BSTR into VT_EMPTY while the count and text stay in place.
  b[4] = VT_EMPTY;
  for (int i = 0; i < 5; ++i) append_text_record(b, u"y");
  IReservation* r = make();
  fill_old(r);
  ASSERT_EQ(load(r, b), S_OK);
  EXPECT_EQ(values(r)[0], u"") << "an empty value puts the empty text";
  // The second record is found only if the discarded text was still read past.
  EXPECT_EQ(values(r)[1], u"y");
}

// The reader takes a text in pieces of 64 KiB: a text over several pieces must come back whole,
// and one whose stream ends, or whose NUL is missing, in a later piece must change nothing.
TEST_F(ReservationStreamTest, TextsLongerThanOneReadPieceRoundTripOrFailWhole) {
  // With its NUL this text takes 200002 bytes: three full pieces of 65536 and a fourth of 3394.
  std::u16string long_text(100000, u'x');
  // Scattered letters make a lost, repeated or swapped piece visible, which a run of one character
  // would hide.
  for (size_t i = 0; i < long_text.size(); i += 997) long_text[i] = static_cast<char16_t>(u'a' + i % 26);
  // `half` takes 32767 * 2 + 2 = 65536 bytes, exactly one piece with the NUL at its very end.
  // `rest` is shifted by one character, so its letters fall at other offsets.
  const std::u16string half = long_text.substr(0, 32767), rest = long_text.substr(1);
  IReservation* original = make();
  fill(original, {long_text.c_str(), u"b", u"", half.c_str(), u"e", rest.c_str()});
  IStream* stream = innkeep::create_memory_stream({});
  ASSERT_EQ(persist(original)->Save(stream, TRUE), S_OK);
  Bytes saved = contents(stream);
  stream->Release();
  IReservation* copy = make();
  ASSERT_EQ(load(copy, saved), S_OK);
  EXPECT_EQ(values(copy), values(original));

  // The third piece covers text bytes 131072 to 196607, and 150000 lies within it.
  Bytes cut(saved.begin(), saved.begin() + 4 + 6 + 150000);  // inside the first text's third piece
  IReservation* r = make();
  fill_old(r);
  EXPECT_EQ(load(r, cut), E_FAIL);
  EXPECT_EQ(values(r), kOld);

  Bytes unterminated = saved;
  // 100000 characters put the NUL at text byte 200000, past the 196608 bytes of the first three
  // pieces.
  unterminated[4 + 6 + 200000] = 'y';  // the first text's NUL, in its last piece
  EXPECT_EQ(load(r, unterminated), E_FAIL);
  EXPECT_EQ(values(r), kOld);
}

TEST_F(ReservationStreamTest, MalformedRecordsFailAndKeepTheRest) {
  // The bad record comes first in each case, so a correct Load puts nothing and all six old texts
  // remain.
  struct Case {
    const char* what;
    Bytes record;  // the first record; the stream ends after it unless `complete`
    bool complete;
    HRESULT expected;
  } cases[] = {
      {"object record (dispatch)", {9, 0, 0, 0, 0, 0}, true, E_FAIL},
      {"object record (unknown)", {13, 0, 0, 0, 0, 0}, true, E_FAIL},
      {"byte count of one", {8, 0, 1, 0, 0, 0, 0}, true, E_OUTOFMEMORY},
      {"odd byte count", {8, 0, 3, 0, 0, 0, 'a', 0, 0}, true, E_FAIL},
      {"terminator missing", {8, 0, 4, 0, 0, 0, 'a', 0, 'b', 0}, true, E_FAIL},
      {"byte count beyond the stream", {8, 0, 0xF0, 0xFF, 0xFF, 0xFF, 'a', 0}, false, E_FAIL},
      {"fixed-size payload cut short", {5, 0, 1, 2, 3}, false, E_FAIL},
      {"tag cut short", {8}, false, E_FAIL},
      {"unknown type tag", {0xFF, 0x7F, 4, 0, 0, 0, '1', 0, 0, 0}, true, DISP_E_BADVARTYPE},
      {"text that is not a number of its tag", {VT_I8, 0, 4, 0, 0, 0, 'x', 0, 0, 0}, true, DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b;
    append_u32(b, 0x300);
    b.insert(b.end(), c.record.begin(), c.record.end());
    // Good records after the bad one make sure that the failure comes from the record itself and
    // not from the stream running out. They must not be loaded either: Load stops at the first
    // failure.
    if (c.complete)
      for (int i = 0; i < 5; ++i) append_text_record(b, u"z");
    IReservation* r = make();
    fill_old(r);
    EXPECT_EQ(load(r, b), c.expected);
    EXPECT_EQ(values(r), kOld);
  }
  IReservation* r = make();
  EXPECT_EQ(load(r, Bytes{0x00, 0x03}), E_FAIL) << "a version cut short";
}

TEST_F(ReservationStreamTest, LoadReadsExactlySixRecordsAndLeavesTheRest) {
  Bytes b = stream_of(0x300, {u"a", u"b", u"c", u"d", u"e", u"f"});
  size_t end = b.size();
  // Load has no end mark to look for; it stops by counting records, so a caller may keep data of
  // its own behind them.
  b.insert(b.end(), {1, 2, 3, 4});
  IStream* stream = nullptr;
  ASSERT_EQ(load(make(), b, &stream), S_OK);
  EXPECT_EQ(position(stream), end);
  stream->Release();
}

TEST_F(ReservationStreamTest, IsDirtyStaysClearAfterLoadWritesAndSaves) {
  IReservation* r = make();
  EXPECT_EQ(persist(r)->IsDirty(), S_FALSE) << "a record never loaded has nothing to save";
  ASSERT_EQ(load(r, stream_of(0x300, {u"a", u"b", u"c", u"d", u"e", u"f"})), S_OK);
  EXPECT_EQ(persist(r)->IsDirty(), S_FALSE);
  Text city(u"Rome");
  r->put_City(city.get());
  EXPECT_EQ(persist(r)->IsDirty(), S_FALSE) << "property writes do not make the record dirty";
  // Save's second argument asks for the dirty flag to be cleared. Neither value may change the
  // answer.
  for (BOOL clear : {TRUE, FALSE}) {
    IStream* stream = innkeep::create_memory_stream({});
    persist(r)->Save(stream, clear);
    stream->Release();
    EXPECT_EQ(persist(r)->IsDirty(), S_FALSE);
  }
}

TEST_F(ReservationStreamTest, SmallMembers) {
  IReservation* r = make();
  fill_old(r);
  IPersistStreamInit* p = persist(r);
  ULARGE_INTEGER size{};
  // An arbitrary mark, there to show whether the call wrote to its argument.
  size.QuadPart = 77;
  EXPECT_EQ(p->GetSizeMax(&size), E_NOTIMPL);
  EXPECT_EQ(size.QuadPart, 77u) << "GetSizeMax writes nothing";
  EXPECT_EQ(p->InitNew(), S_OK);
  EXPECT_EQ(values(r), kOld);
  CLSID clsid{};
  EXPECT_EQ(p->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Reservation);
  EXPECT_EQ(p->GetClassID(nullptr), E_POINTER);
}

TEST_F(ReservationStreamTest, StreamFailuresArePassedOnAndWhatWasWrittenStays) {
  IReservation* r = make();
  fill_old(r);
  // Writes: the version, then tag, count and text per record; the third is the first count.
  auto failing = innkeep::create_failing_stream({}, {.write_call = 3, .write_error = STG_E_MEDIUMFULL});
  EXPECT_EQ(persist(r)->Save(failing.Get(), TRUE), STG_E_MEDIUMFULL);
  // Four version bytes and the first tag. The refused count adds nothing, and Save does not take
  // back what it had written.
  EXPECT_EQ(failing->bytes(), (Bytes{0x00, 0x03, 0x00, 0x00, 0x08, 0x00}));

  // Ten bytes hold the version, the first tag and its count (4 + 2 + 4), leaving no room for the
  // text.
  auto full = innkeep::create_short_stream({}, 10);
  EXPECT_EQ(persist(r)->Save(full.Get(), TRUE), STG_E_MEDIUMFULL) << "a medium that ends inside a record";

  Bytes good = stream_of(0x300, {u"n0", u"n1", u"n2", u"n3", u"n4", u"n5"});
  // Reads: the version, then tag, count and text per record; the eighth is the third tag.
  auto reading = innkeep::create_failing_stream(good, {.read_call = 8, .read_error = STG_E_READFAULT});
  EXPECT_EQ(persist(r)->Load(reading.Get()), STG_E_READFAULT);
  // The seven reads before the failure cover the version and two whole records, so just those two
  // properties are new.
  EXPECT_EQ(values(r), (std::vector<std::u16string>{u"n0", u"n1", u"old2", u"old3", u"old4", u"old5"}));

  // The first record ends at offset 16 and the second at 28. Offset 20 falls in the second one's
  // count, after two of its four bytes.
  auto ending = innkeep::create_short_stream(good, 20);
  EXPECT_EQ(persist(r)->Load(ending.Get()), E_FAIL) << "a stream that ends inside the second record";
}

TEST_F(ReservationStreamTest, SaveAndLoadFailWhenTheTypeLibraryIsNotRegistered) {
  IReservation* r = make();
  fill_old(r);
  // Done after fill_old(), so the object has texts to lose. The direct getters are still expected
  // to work afterwards; Save and Load, which go through IDispatch, are not.
  ASSERT_EQ(UnRegisterTypeLib(LIBID_QUORVATHLib, 1, 0, 0, SYS_WIN32), S_OK);
  IStream* stream = innkeep::create_memory_stream({});
  EXPECT_EQ(persist(r)->Save(stream, TRUE), E_FAIL);
  // Save writes the version before it asks for the first property, so a failure there leaves these
  // four bytes behind.
  EXPECT_EQ(contents(stream), (Bytes{0x00, 0x03, 0x00, 0x00})) << "the version stays written";
  stream->Release();
  EXPECT_EQ(load(r, stream_of(0x300, {u"a", u"b", u"c", u"d", u"e", u"f"})), E_FAIL) << "the put cannot be made";
  EXPECT_EQ(values(r), kOld);
}

}  // namespace
}  // namespace reservation_test
