/*
 * Checks the engine's exception classes. Each of the four subclasses must report its own type name
 * and description together with the message, line, file, stamp and signature it was built with. It
 * must keep its own copies of those texts through copy and assignment, and it must be catchable as
 * cException. Helpers build exceptions from fixed site values, normalise compiler signatures,
 * check the layout of a stamp, and read a line from the engine's sources, so that real throw sites
 * can be traced back to a TM_THROW call. The pointer form TM_THROW_NEW hands a heap object to the
 * catcher, which then owns and deletes it.
 */
#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

using namespace TmEngine;

namespace {

// These fixed site values are passed to every constructor below; the stamp has the fixed
// 24-character layout that IsTimeStamp accepts.
const char* const kMessage = "Argument pWidth must be greater than zero.";
const char* const kFile = "ImagingLibs/ToneBalancer/cBitmapBGR8.cpp";
const char* const kStamp = "Thu Dec  1 11:35:57 2016";
const char* const kSig = "TmEngine::cBitmapBGR8::cBitmapBGR8(int, int, TmEngine::eColorSpaceID)";

// Builds an E and returns it through a base pointer; passing nullptr for the signature covers the
// missing-signature case.
template <typename E>
std::unique_ptr<cException> Make(const char* pSig = kSig) {
    return std::make_unique<E>(kMessage, 42, kFile, kStamp, pSig);
}

// The array size is a template parameter because NormalizeFuncSig takes a character array by
// reference, not a pointer; the result text is in fText.
template <std::size_t N>
std::string Normalized(const char (&pSig)[N]) {
    return NormalizeFuncSig(pSig).fText;
}

// "Thu Dec  1 11:35:57 2016": weekday, month, day padded with a blank, time, year.
bool IsTimeStamp(const std::string& s) {
    // Names are packed three letters to a slot, so a match only counts at an offset divisible by
    // 3; for example, "ueW" is found at offset 1 and rejected.
    static const std::string days = "MonTueWedThuFriSatSun";
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // The bounds check is redundant once the size is known to be 24, but it keeps each digit test
    // valid on its own.
    const auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    if (s.size() != 24) return false;
    const size_t day = days.find(s.substr(0, 3)), month = months.find(s.substr(4, 3));
    if (day == std::string::npos || day % 3 != 0 || month == std::string::npos || month % 3 != 0)
        return false;
    // Position 8 is either the blank that pads a one-digit day or the tens digit; position 9 must
    // be a digit.
    if (s[3] != ' ' || s[7] != ' ' || (s[8] != ' ' && !digit(8)) || !digit(9) || s[10] != ' ')
        return false;
    return digit(11) && digit(12) && s[13] == ':' && digit(14) && digit(15) && s[16] == ':' &&
           digit(17) && digit(18) && s[19] == ' ' && digit(20) && digit(21) && digit(22) &&
           digit(23);
}

// The line of the engine's source file that an exception names.
std::string SourceLine(const char* pFile, int pLine) {
    // LV_SOURCE_DIR names the source root; without it, paths are taken relative to the working
    // directory.
    const char* root = std::getenv("LV_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/" + pFile);
    std::string line;
    // Reads up to pLine lines, counting from 1, and keeps the last one read; a missing or shorter
    // file leaves an empty string, so the caller's TM_THROW check fails.
    for (int i = 0; i < pLine && std::getline(in, line); ++i) {
    }
    return line;
}

}  // namespace

TEST(cException, EachClassCarriesItsTextsAndTheSiteFields) {
    struct Case {
        std::unique_ptr<cException> e;
        const char* type;
        const char* description;
    };
    // Each class pairs its exact type name with its fixed description text.
    Case cases[] = {
        {Make<cArgumentException>(), "cArgumentException", "Invalid Argument Error"},
        {Make<cArgumentNullException>(), "cArgumentNullException", "Argument Null Error"},
        {Make<cInvalidOperationException>(), "cInvalidOperationException",
         "Invalid Operation Error"},
        {Make<cOutOfMemoryException>(), "cOutOfMemoryException", "Out of Memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(c.e->GetType(), c.type);
        EXPECT_STREQ(c.e->GetDescription(), c.description);
        EXPECT_STREQ(c.e->what(), kMessage);
        // Both accessors must return the same pointer, not just equal text.
        EXPECT_EQ(c.e->GetMessage(), c.e->what());
        EXPECT_STREQ(c.e->GetFile(), kFile);
        EXPECT_STREQ(c.e->GetTimeStamp(), kStamp);
        EXPECT_STREQ(c.e->GetFuncSig(), kSig);
        EXPECT_EQ(c.e->GetLine(), 42);
        // The texts are the exception's own copies, not the caller's pointers.
        EXPECT_NE(c.e->GetFile(), kFile);
    }
}

TEST(cException, NullSignatureLeavesTheOtherFields) {
    // A null signature stays null rather than becoming an empty string, and it does not disturb
    // the other fields.
    const auto e = Make<cArgumentNullException>(nullptr);
    EXPECT_EQ(e->GetFuncSig(), nullptr);
    EXPECT_STREQ(e->GetMessage(), kMessage);
    EXPECT_STREQ(e->GetFile(), kFile);
    EXPECT_STREQ(e->GetTimeStamp(), kStamp);
    EXPECT_STREQ(e->GetType(), "cArgumentNullException");
    EXPECT_EQ(e->GetLine(), 42);
}

TEST(cException, CatchingTheRootCatchesEveryClass) {
    // Each branch throws by value, so the ADD_FAILURE after the call is reached only if nothing is
    // thrown.
    const auto throwOne = [](int k) {
        switch (k) {
            case 0:
                throw cArgumentException(kMessage, 1, kFile, kStamp, kSig);
            case 1:
                throw cArgumentNullException(kMessage, 1, kFile, kStamp, kSig);
            case 2:
                throw cInvalidOperationException(kMessage, 1, kFile, kStamp, kSig);
            default:
                throw cOutOfMemoryException(kMessage, 1, kFile, kStamp, kSig);
        }
    };
    const char* const descriptions[] = {"Invalid Argument Error", "Argument Null Error",
                                        "Invalid Operation Error", "Out of Memory"};
    for (int k = 0; k < 4; ++k) {
        try {
            throwOne(k);
            ADD_FAILURE() << "nothing thrown";
        } catch (const cException& e) {
            EXPECT_STREQ(e.GetDescription(), descriptions[k]);
        }
    }
}

TEST(cException, CopyOwnsItsTextsAfterTheOriginalIsGone) {
    std::unique_ptr<cException> copy;
    {
        // The path lives in a std::string so that its buffer can be overwritten before the copy is
        // read.
        std::string file = "ImagingLibs/ToneBalancer/cMemUtils.cpp";
        const char* f = file.c_str();
        cArgumentException original(kMessage, 7, f, kStamp, kSig);
        copy = std::make_unique<cArgumentException>(original);
        // The assignment target starts with different texts and a null signature, so every field
        // must be replaced by the assignment.
        cArgumentException assigned("other", 1, kStamp, kStamp, nullptr);
        assigned = original;
        EXPECT_STREQ(assigned.GetFuncSig(), kSig);
        EXPECT_STREQ(assigned.what(), kMessage);
        // This overwrites the caller's buffer in place; the copy must still read the original
        // path, which shows it copied the text.
        file.assign(file.size(), 'x');
    }
    EXPECT_STREQ(copy->GetFile(), "ImagingLibs/ToneBalancer/cMemUtils.cpp");
    EXPECT_STREQ(copy->GetType(), "cArgumentException");
    EXPECT_STREQ(copy->what(), kMessage);
    EXPECT_STREQ(copy->GetFuncSig(), kSig);
    EXPECT_EQ(copy->GetLine(), 7);
}

TEST(cException, SignaturesTakeTheEngineForm) {
    struct Case {
        std::string normalized;
        const char* expected;
    };
    // NormalizeFuncSig takes a literal array, as __PRETTY_FUNCTION__ is.
#define CASE(gcc, expected) \
    { Normalized(gcc), expected }
    // The engine form puts a space before '*' and '&' and attaches them to what follows, for
    // example "int&" becomes "int &", and "void**" becomes "void **".
    const Case cases[] = {
        CASE("static void** TmEngine::cMemUtils::TiledBitmapAlloc(int, int, int, int&, int&, int&)",
             "static void **TmEngine::cMemUtils::TiledBitmapAlloc(int, int, int, int &, int &, int "
             "&)"),
        CASE("static void TmEngine::cImageUtils::BGR8ToBGR32(const TmEngine::cBitmapBGR8*, "
             "TmEngine::cBitmapXYZ32*)",
             "static void TmEngine::cImageUtils::BGR8ToBGR32(const TmEngine::cBitmapBGR8 *, "
             "TmEngine::cBitmapXYZ32 *)"),
        CASE("TmEngine::cBitmapBGR8::cBitmapBGR8(int, int, TmEngine::eColorSpaceID)",
             "TmEngine::cBitmapBGR8::cBitmapBGR8(int, int, TmEngine::eColorSpaceID)"),
        CASE("virtual void TmEngine::cTmRenderer::SetInput(TmEngine::cBitmapXYZ32*)",
             "virtual void TmEngine::cTmRenderer::SetInput(TmEngine::cBitmapXYZ32 *)"),
        CASE("TmEngine::sControlPoint& TmEngine::cHermiteSpline::GetPointAt(int) const",
             "TmEngine::sControlPoint &TmEngine::cHermiteSpline::GetPointAt(int) const"),
        CASE("virtual const char* TmEngine::cColorSpace::GetName() const",
             "virtual const char *TmEngine::cColorSpace::GetName() const"),
    };
#undef CASE
    for (const Case& c : cases)
        EXPECT_EQ(c.normalized, c.expected);
}

TEST(cException, ThrowSitesRecordFileLineStampAndSignature) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* file;
        const char* signature;
        const char* message;
    };
    const Case cases[] = {
        {"static member",
         [] {
             int stride = 0, count = 0, height = 0;
             // A width of 0 is the first argument checked, so the call throws before any
             // allocation.
             cMemUtils::TiledBitmapAlloc(0, 1, 1, stride, count, height);
         },
         "ImagingLibs/ToneBalancer/cMemUtils.cpp",
         "static void **TmEngine::cMemUtils::TiledBitmapAlloc(int, int, int, int &, int &, int &)",
         "Argument 'pWidth' cannot be less or equal to 0."},
        {"constructor", [] { cTransfer_Table table(nullptr, 4); },
         "ImagingLibs/ToneBalancer/cTransfer.cpp",
         "TmEngine::cTransfer_Table::cTransfer_Table(const uint16_t *, int)",
         "Argument pTable cannot be null."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "nothing thrown";
        } catch (const cException& e) {
            EXPECT_STREQ(e.GetFile(), c.file);
            // Only the layout of the stamp is checked, since its value depends on when the source
            // was built.
            EXPECT_TRUE(IsTimeStamp(e.GetTimeStamp())) << e.GetTimeStamp();
            EXPECT_STREQ(e.GetFuncSig(), c.signature);
            EXPECT_STREQ(e.what(), c.message);
            // The recorded line must hold a "TM_THROW(" call in the named file, which ties the
            // line number to the throw site itself.
            const std::string line = SourceLine(c.file, e.GetLine());
            EXPECT_NE(line.find("TM_THROW("), std::string::npos) << e.GetLine() << ": " << line;
        }
    }
}

TEST(cException, PointerFormHandsTheObjectToTheCatcher) {
    try {
        TM_THROW_NEW(cOutOfMemoryException, "Cannot alloc bitmap array.");
    } catch (cException* e) {
        // Taking ownership makes sure the heap object is deleted even if a check fails.
        const std::unique_ptr<cException> owned(e);
        EXPECT_STREQ(owned->GetType(), "cOutOfMemoryException");
        EXPECT_STREQ(owned->what(), "Cannot alloc bitmap array.");
        // The throw is five lines above this one, so __LINE__ - 5 names the line of the
        // TM_THROW_NEW call.
        EXPECT_EQ(owned->GetLine(), __LINE__ - 5);
    }
}
