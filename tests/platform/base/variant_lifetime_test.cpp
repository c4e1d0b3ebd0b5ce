/*
 * Checks who owns what when variants are initialised, cleared and copied with VariantInit,
 * VariantClear, VariantCopy and VariantCopyInd. Text is tracked by comparing BSTR pointers and
 * contents, objects by the reference count of counted_object, which starts at 1 for the object
 * itself. Leaks and double frees of text show up when the tests run under ASan. Variants that own
 * something are mostly wrapped in owned_variant, whose scope end clears them; by-reference
 * variants stay plain because they own nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "variant_test_support.h"

namespace {

using innkeep::test::counted_object;
using innkeep::test::describe;
using innkeep::test::make;
using innkeep::test::make_text;
using innkeep::test::owned_variant;

TEST(VariantLifetime, InitMakesAnEmptyVariant) {
  VARIANT v;
  // Fills the variant with junk so that the check can't pass by luck on memory that was already
  // zero.
  std::memset(&v, 0xAB, sizeof v);
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(VariantLifetime, ClearFreesTextAndReleasesObjects) {
  counted_object object;
  VARIANT text = make_text(u"Hotel");
  VARIANT dispatch{};
  dispatch.vt = VT_DISPATCH;
  dispatch.pdispVal = &object;
  // One reference for each variant that will release one: the count goes 1, 2, 3 and must be back
  // at 1 after the loop.
  object.AddRef();
  VARIANT unknown{};
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &object;
  object.AddRef();

  for (VARIANT* v : {&text, &dispatch, &unknown}) {
    EXPECT_EQ(VariantClear(v), S_OK);
    EXPECT_EQ(v->vt, VT_EMPTY);
  }
  EXPECT_EQ(object.references, 1u);  // under ASan the text is known freed too
}

TEST(VariantLifetime, ClearOfAReferenceOwnsNothing) {
  BSTR kept = SysAllocString(u"kept");
  counted_object object;
  // The reference points at this pointer variable, not at the object, so clearing it must leave
  // both the variable and the count alone.
  IUnknown* unknown = &object;
  VARIANT by_text{};
  by_text.vt = VT_BYREF | VT_BSTR;
  by_text.pbstrVal = &kept;
  VARIANT by_object{};
  by_object.vt = VT_BYREF | VT_UNKNOWN;
  by_object.ppunkVal = &unknown;
  EXPECT_EQ(VariantClear(&by_text), S_OK);
  EXPECT_EQ(VariantClear(&by_object), S_OK);
  EXPECT_EQ(std::u16string(kept), u"kept");
  EXPECT_EQ(object.references, 1u);
  SysFreeString(kept);
}

TEST(VariantLifetime, BadTypesAreRefusedAndLeftAlone) {
  // VT_VARIANT is in the list because it is valid only together with VT_BYREF, and VT_BYREF |
  // VT_EMPTY because a reference needs something to refer to.
  for (VARTYPE vt : {VARTYPE{15}, VARTYPE{VT_VARIANT}, VARTYPE{0x0FFF}, VARTYPE{VT_ARRAY | VT_I4}, VARTYPE{VT_RECORD},
                     VARTYPE{VT_BYREF | VT_EMPTY}, VARTYPE{VT_RESERVED | VT_I4}}) {
    SCOPED_TRACE(vt);
    VARIANT v{};
    v.vt = vt;
    // A nonzero payload: code that took it for a pointer to free would most likely crash.
    v.lVal = 1234;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    EXPECT_EQ(v.vt, vt);
    owned_variant dest;
    dest.v = make_text(u"keep");
    // The source's type must be checked before the destination is cleared, or "keep" would be lost
    // although the copy fails.
    EXPECT_EQ(VariantCopy(&dest.v, &v), DISP_E_BADVARTYPE);
    EXPECT_EQ(describe(dest.v), "BSTR:keep");
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantLifetime, CopyDuplicatesTextByteForByte) {
  // An embedded NUL and an odd byte count both survive the copy.
  owned_variant source;
  source.v.vt = VT_BSTR;
  // The five bytes are 'a', NUL, 'b', 'c', 'd', or two and a half char16_t units. A copy sized by
  // characters would lose the last byte, and one that stopped at a terminator could lose more.
  source.v.bstrVal = SysAllocStringByteLen("a\0bcd", 5);
  owned_variant copy;
  ASSERT_EQ(VariantCopy(&copy.v, &source.v), S_OK);
  ASSERT_EQ(copy.v.vt, VT_BSTR);
  // Both variants free their text at the end of the test, so a shared pointer would be freed
  // twice.
  EXPECT_NE(copy.v.bstrVal, source.v.bstrVal);
  EXPECT_EQ(SysStringByteLen(copy.v.bstrVal), 5u);
  EXPECT_EQ(std::memcmp(copy.v.bstrVal, "a\0bcd", 5), 0);
}

TEST(VariantLifetime, CopyAddsAReferenceAndReplacesTheOldValue) {
  counted_object object;
  owned_variant source;
  source.v.vt = VT_DISPATCH;
  source.v.pdispVal = &object;
  object.AddRef();
  {
    owned_variant copy;
    copy.v = make_text(u"old");  // freed by the copy; ASan reports it otherwise
    ASSERT_EQ(VariantCopy(&copy.v, &source.v), S_OK);
    EXPECT_EQ(copy.v.vt, VT_DISPATCH);
    EXPECT_EQ(copy.v.pdispVal, &object);
    // The three are the object's own, the source's and the copy's.
    EXPECT_EQ(object.references, 3u);
    // Releasing the old value before taking the new one would be dangerous here, since both are
    // the same reference.
    ASSERT_EQ(VariantCopy(&copy.v, &copy.v), S_OK);  // onto itself: nothing changes
    EXPECT_EQ(object.references, 3u);
  }
  EXPECT_EQ(object.references, 2u);
}

TEST(VariantLifetime, CopyIntoADestinationThatCannotBeClearedKeepsBoth) {
  counted_object object;
  owned_variant source;
  source.v.vt = VT_UNKNOWN;
  source.v.punkVal = &object;
  object.AddRef();
  VARIANT bad{};
  // An invalid type in the destination can't be cleared, so the copy has to fail even though its
  // source is fine. The variant stays outside owned_variant because there is nothing in it to
  // clear.
  bad.vt = 15;
  EXPECT_EQ(VariantCopy(&bad, &source.v), DISP_E_BADVARTYPE);
  EXPECT_EQ(bad.vt, 15);
  EXPECT_EQ(object.references, 2u);  // the copy's reference was given back
}

TEST(VariantLifetime, CopyOfAReferenceCopiesThePointer) {
  LONG value = 7;
  VARIANT by_ref{};
  by_ref.vt = VT_BYREF | VT_I4;
  by_ref.plVal = &value;
  // May sit in an owned_variant although it points at a local, because clearing a reference frees
  // nothing.
  owned_variant copy;
  ASSERT_EQ(VariantCopy(&copy.v, &by_ref), S_OK);
  EXPECT_EQ(copy.v.vt, VT_BYREF | VT_I4);
  EXPECT_EQ(copy.v.plVal, &value);
}

TEST(VariantLifetime, CopyIndCopiesWhatAReferencePointsAt) {
  BSTR text = SysAllocString(u"Quorvath");
  VARIANT by_text{};
  by_text.vt = VT_BYREF | VT_BSTR;
  by_text.pbstrVal = &text;
  owned_variant copy;
  ASSERT_EQ(VariantCopyInd(&copy.v, &by_text), S_OK);
  EXPECT_EQ(describe(copy.v), "BSTR:Quorvath");
  // A string of its own, so freeing the original on the next line doesn't affect the copy.
  EXPECT_NE(copy.v.bstrVal, text);
  SysFreeString(text);

  owned_variant inner;
  inner.v = make(VT_R8, 2.5);
  VARIANT by_variant{};
  by_variant.vt = VT_BYREF | VT_VARIANT;
  by_variant.pvarVal = &inner.v;
  // The destination still holds the text from the first part, which this call has to free while
  // storing the number.
  ASSERT_EQ(VariantCopyInd(&copy.v, &by_variant), S_OK);
  EXPECT_EQ(describe(copy.v), "R8:2.5");

  // In place: the reference is replaced by the value.
  DATE day = 36770;
  VARIANT in_place{};
  in_place.vt = VT_BYREF | VT_DATE;
  in_place.pdate = &day;
  // The pointer and the value share storage in the variant, so the day must be read through pdate
  // before it is written.
  ASSERT_EQ(VariantCopyInd(&in_place, &in_place), S_OK);
  EXPECT_EQ(describe(in_place), "DATE:36770");
}

TEST(VariantLifetime, CopyIndRefusesBrokenReferences) {
  owned_variant dest;
  dest.v = make_text(u"keep");
  VARIANT null_ref{};
  null_ref.vt = VT_BYREF | VT_I4;
  EXPECT_EQ(VariantCopyInd(&dest.v, &null_ref), E_INVALIDARG);
  VARIANT chained_inner{};
  chained_inner.vt = VT_BYREF | VT_VARIANT;
  // The chain ends at a good value, so the refusal is about depth: a reference may lead to a
  // variant, but that variant may not be another reference to a variant.
  chained_inner.pvarVal = &dest.v;
  VARIANT chained{};
  chained.vt = VT_BYREF | VT_VARIANT;
  chained.pvarVal = &chained_inner;
  EXPECT_EQ(VariantCopyInd(&dest.v, &chained), E_INVALIDARG);
  EXPECT_EQ(VariantCopyInd(nullptr, &chained), E_INVALIDARG);
  // One check for the failed calls above: the null reference and the chain both had dest as their
  // destination, and neither may have cleared it.
  EXPECT_EQ(describe(dest.v), "BSTR:keep");
}

}  // namespace
