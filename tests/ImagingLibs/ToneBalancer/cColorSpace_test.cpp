/*
 * Tests the standard colour spaces and the ICC profiles they embed. It checks their PCS and XYZ
 * matrices to six decimals, the white points and inverse pairs, the ids and clones, matrix
 * inversion on singular input, the refusal of degenerate chromaticities, and generic spaces built
 * from a matrix or a gamma. The helpers read big-endian fields from a profile's header and tag
 * table: ProfileOf maps an id to a built-in space's bytes, and FindTag scans the table for a
 * signature. Each profile is checked through its raw bytes and through the application's ICC
 * readers.
 */
#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/fileio/fileio.h"

using namespace TmEngine;

namespace {

using Rows = double[9];

// Elements are compared by index in the order of m. The expected rows are rounded to six decimals,
// an error of up to 5e-7, so the default tolerance of 6e-7 just covers the rounding.
void ExpectMatrix(const cMatrix33& m, const Rows& expected, double tolerance = 6e-7) {
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m.m[i], expected[i], tolerance) << "element " << i;
}

// The int is cast straight to eColorSpaceID, and the unique_ptr takes what FromID returns, so each
// test releases every space it makes.
std::unique_ptr<cColorSpace> Space(int id) {
    return std::unique_ptr<cColorSpace>(cColorSpace::FromID(eColorSpaceID(id)));
}

// ICC fields are big-endian, so the first byte is the most significant: bytes 00 00 02 10 give
// 528.
std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// An s15Fixed16Number is the signed 32-bit value over 65536: 0x00010000 gives 1.0 and 0xFFFF0000
// gives -1.0.
double S15Fixed16(const std::uint8_t* p) {
    return double(std::int32_t(Be32(p))) / 65536.0;
}

// ProfileOf reads data from a temporary space, so the tests rely on these bytes outliving the
// object that handed them out.
struct Profile {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

Profile ProfileOf(int id) {
    Profile p;
    // Unlike Space, which passes the id through, any id other than 0 or 1 gives ProPhoto.
    switch (id) {
        case 0:
            cColorSpace_sRGB().GetICCProfile(p.data, p.size);
            break;
        case 1:
            cColorSpace_AdobeRGB98().GetICCProfile(p.data, p.size);
            break;
        default:
            cColorSpace_ProPhotoRGB().GetICCProfile(p.data, p.size);
            break;
    }
    return p;
}

// The tag's offset in the profile, or 0.
std::uint32_t FindTag(const Profile& p, const char* sig, std::uint32_t* size = nullptr) {
    // The tag count is the four bytes after the 128-byte header, and the 12-byte entries start at
    // 132 as signature, offset and size, so entry k = 2 starts at 156.
    const std::uint32_t count = Be32(p.data + 128);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* entry = p.data + 132 + 12 * k;
        // The first matching signature wins. A real tag cannot sit at offset 0, since the header
        // comes first, so 0 safely means that the tag is absent.
        if (std::memcmp(entry, sig, 4) == 0) {
            if (size) *size = Be32(entry + 8);
            return Be32(entry + 4);
        }
    }
    return 0;
}

}  // namespace

// The rows are row-major, and the PCS matrix maps sRGB into D50. The from-PCS entries reach about
// 3.1, so float error there is larger and that matrix gets a tolerance of 6e-6.
TEST(cColorSpace, StandardMatricesToSixDecimals) {
    const auto srgb = Space(0);
    const Rows srgbToPCS = {0.436022, 0.385109, 0.143081, 0.222475, 0.716907,
                            0.060618, 0.013928, 0.097102, 0.714159};
    const Rows srgbFromPCS = {3.134312, -1.617233, -0.490686, -0.978744, 1.916114,
                              0.033450, 0.071948,  -0.228986, 1.405271};
    const Rows srgbToXYZ = {0.412387, 0.357591, 0.180451, 0.212637, 0.715183,
                            0.072180, 0.019331, 0.119197, 0.950373};
    ExpectMatrix(srgb->GetToPCSTransform(), srgbToPCS);
    ExpectMatrix(srgb->GetFromPCSTransform(), srgbFromPCS, 6e-6);
    ExpectMatrix(srgb->GetToXYZTransform(), srgbToXYZ);

    const auto prophoto = Space(2);
    const Rows prophotoToPCS = {0.797667, 0.135192, 0.031353, 0.288037, 0.711877,
                                0.000086, 0,        0,        0.825188};
    ExpectMatrix(prophoto->GetToPCSTransform(), prophotoToPCS);
    // ProPhoto's white is already D50, so its XYZ and PCS matrices must be bytewise equal, while
    // Adobe RGB's D65 white makes its two matrices differ.
    EXPECT_EQ(std::memcmp(prophoto->GetToPCSTransform().m, prophoto->GetToXYZTransform().m,
                          sizeof(cMatrix33)),
              0);
    const auto adobe = Space(1);
    EXPECT_NE(
        std::memcmp(adobe->GetToPCSTransform().m, adobe->GetToXYZTransform().m, sizeof(cMatrix33)),
        0);
}

TEST(cColorSpace, WhitesAndInverses) {
    for (int id = 0; id < 3; ++id) {
        const auto space = Space(id);
        SCOPED_TRACE(space->GetName());
        const cVector2 w = space->GetWhitePoint();
        EXPECT_EQ(space->GetWhiteBalance(), w);
        EXPECT_FALSE(space->IsRawColorSpace());

        // RGB (1, 1, 1) maps to the white with Y = 1, X = x/y and Z = (1-x-y)/y; for the white
        // (0.3127, 0.329), X = 0.9505 and Z = 1.0891.
        const cVector3 white = space->GetToXYZTransform() * cVector3(1, 1, 1);
        EXPECT_NEAR(white.x, w.x / w.y, 2e-6);
        EXPECT_NEAR(white.y, 1.0, 2e-6);
        EXPECT_NEAR(white.z, (1 - w.x - w.y) / w.y, 2e-6);
        // The PCS white is D50 whatever the space's own white, so adaptation is part of the to-PCS
        // matrix.
        const cVector3 d50 = space->GetToPCSTransform() * cVector3(1, 1, 1);
        EXPECT_NEAR(d50.x, kD50X, 2e-6);
        EXPECT_NEAR(d50.y, kD50Y, 2e-6);
        EXPECT_NEAR(d50.z, kD50Z, 2e-6);

        for (const auto& [to, from] :
             {std::pair{space->GetToPCSTransform(), space->GetFromPCSTransform()},
              std::pair{space->GetToXYZTransform(), space->GetFromXYZTransform()}}) {
            const cMatrix33 product = to * from;
            // Indices 0, 4 and 8 are the diagonal of the nine elements, so each product must be
            // the identity.
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(product.m[i], i % 4 == 0 ? 1.0 : 0.0, 2e-6);
        }
        // The curves decode and encode in turn.
        EXPECT_NEAR(
            space->GetFromLinearTransfer()->Function(space->GetToLinearTransfer()->Function(0.4f)),
            0.4f, 2e-6);
    }
}

// A clone must report the same name and matrices but hold its own transfer objects, which is why
// the pointers must differ.
TEST(cColorSpace, IdsAndClones) {
    const char* const names[] = {"sRGB IEC61966-2.1", "Adobe RGB (1998)", "ProPhoto RGB"};
    for (int id = 0; id < 3; ++id) {
        const auto space = Space(id);
        EXPECT_STREQ(space->GetName(), names[id]);
        EXPECT_TRUE(cColorSpace::IsColorSpaceIDValid(eColorSpaceID(id)));
        const std::unique_ptr<cColorSpace> clone(space->Clone());
        EXPECT_STREQ(clone->GetName(), names[id]);
        EXPECT_EQ(std::memcmp(clone->GetFromPCSTransform().m, space->GetFromPCSTransform().m,
                              sizeof(cMatrix33)),
                  0);
        EXPECT_NE(clone->GetToLinearTransfer(), space->GetToLinearTransfer());
    }
    EXPECT_FALSE(cColorSpace::IsColorSpaceIDValid(eColorSpaceID(3)));
    EXPECT_FALSE(cColorSpace::IsColorSpaceIDValid(eColorSpaceID(-1)));
    // FromID throws cArgumentException by value, caught here by const reference, and GetFile names
    // the source file that threw.
    try {
        cColorSpace::FromID(eColorSpaceID(3));
        ADD_FAILURE();
    } catch (const cArgumentException& e) {
        EXPECT_STREQ(e.what(), "Argument pID refers to an unknown color space.");
        EXPECT_STREQ(e.GetFile(), "ImagingLibs/ToneBalancer/cColorSpace.cpp");
    }
}

TEST(cColorSpace, MatrixInverse) {
    cMatrix33 a;
    // This symmetric matrix has a determinant of 2(12-1) - 1(4-0) = 18, so it is invertible.
    const float values[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    std::memcpy(a.m, values, sizeof values);
    cMatrix33 inverse;
    ASSERT_TRUE(a.GetInverse(inverse));
    const cMatrix33 product = a * inverse;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(product.m[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-6f);

    // Singular (a zero row) or NaN: false, and the output is left as it was.
    cMatrix33 singular = a;
    // Zeroing row 1 (elements 3 to 5) makes the determinant 0.
    singular.m[3] = singular.m[4] = singular.m[5] = 0;
    cMatrix33 out = cMatrix33::Identity();
    out.m[1] = 5;
    const cMatrix33 before = out;
    EXPECT_FALSE(singular.GetInverse(out));
    singular = a;
    // A NaN must also fail, and neither failing call may touch out, which is checked once after
    // both.
    singular.m[0] = std::nanf("");
    EXPECT_FALSE(singular.GetInverse(out));
    EXPECT_EQ(std::memcmp(out.m, before.m, sizeof out.m), 0);

    // The test expects a default cMatrixD33 to be singular, and a failed inverse leaves dOut.m[2]
    // at 9.
    cMatrixD33 d;
    cMatrixD33 dOut;
    dOut.m[2] = 9;
    EXPECT_FALSE(d.GetInverse(dOut));
    EXPECT_EQ(dOut.m[2], 9);
}

TEST(cColorSpace, BuildersRefuseDegenerateChromaticities) {
    // A white with y = 0; primaries on one line.
    EXPECT_THROW(cColorSpace::RGBToXYZTransform(0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3f, 0.0f),
                 cArgumentException);
    // All three primaries lie on the line x = y, so the primaries' matrix cannot be inverted; the
    // double-precision builder and the constructor refuse them just as RGBToXYZTransform refuses y
    // = 0.
    EXPECT_THROW(cColorSpace::PCSToRGBTransform(0.1, 0.1, 0.2, 0.2, 0.3, 0.3, 0.3127, 0.329),
                 cArgumentException);
    EXPECT_THROW(
        cColorSpace_GenericRGB({0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}, {0.3127f, 0.329f}, 2.2f),
        cArgumentException);
}

TEST(cColorSpace, GenericSpaceFromMatrixGivesBackThePrimaries) {
    const auto srgb = Space(0);
    const cVector2 w = srgb->GetWhitePoint();
    const cVector3 white(w.x / w.y, 1.0f, (1 - w.x - w.y) / w.y);
    const std::uint16_t decode[] = {0, 10000, 65535};
    const std::uint16_t encode[] = {0, 65535};
    // The white is given as XYZ with Y = 1, and the two tables become the decoding and encoding
    // curves.
    cColorSpace_GenericRGB generic(srgb->GetToPCSTransform(), white, decode, 3, encode, 2);
    EXPECT_STREQ(generic.GetName(), "Generic RGB");
    for (const auto& [got, want] : {std::pair{generic.GetRPrimary(), srgb->GetRPrimary()},
                                    std::pair{generic.GetGPrimary(), srgb->GetGPrimary()},
                                    std::pair{generic.GetBPrimary(), srgb->GetBPrimary()},
                                    std::pair{generic.GetWhitePoint(), srgb->GetWhitePoint()}}) {
        EXPECT_NEAR(got.x, want.x, 1e-6);
        EXPECT_NEAR(got.y, want.y, 1e-6);
    }
    // In the three-entry decoding table, 0.5 lands exactly on the middle entry, giving
    // 10000/65535, or about 0.1526.
    EXPECT_NEAR(generic.GetToLinearTransfer()->Function(0.5f), 10000.0f / 65535.0f, 1e-6f);

    const std::unique_ptr<cColorSpace> clone(generic.Clone());
    EXPECT_EQ(
        std::memcmp(clone->GetToPCSTransform().m, generic.GetToPCSTransform().m, sizeof(cMatrix33)),
        0);
    EXPECT_EQ(clone->GetToLinearTransfer()->Function(0.25f),
              generic.GetToLinearTransfer()->Function(0.25f));
    EXPECT_NE(clone->GetToLinearTransfer(), generic.GetToLinearTransfer());

    // The second table fails its check: the first curve is released (LeakSanitizer).
    EXPECT_THROW(cColorSpace_GenericRGB(srgb->GetToPCSTransform(), white, decode, 3, nullptr, 2),
                 cArgumentNullException);
    // A count of 1 is refused even though the table holds two entries.
    EXPECT_THROW(cColorSpace_GenericRGB(srgb->GetToPCSTransform(), white, decode, 3, encode, 1),
                 cArgumentException);

    cColorSpace_GenericRGB gamma(srgb->GetRPrimary(), srgb->GetGPrimary(), srgb->GetBPrimary(), w,
                                 2.0f);
    // With a gamma of 2, 0.5 decodes to 0.25 and 0.25 encodes back to 0.5.
    EXPECT_NEAR(gamma.GetToLinearTransfer()->Function(0.5f), 0.25f, 1e-6f);
    EXPECT_NEAR(gamma.GetFromLinearTransfer()->Function(0.25f), 0.5f, 1e-6f);
    cColorSpace_GenericRGB empty;
    // A default space has no curves, and its clone keeps them null rather than failing.
    EXPECT_EQ(empty.GetToLinearTransfer(), nullptr);
    const std::unique_ptr<cColorSpace> emptyClone(empty.Clone());
    EXPECT_EQ(emptyClone->GetFromLinearTransfer(), nullptr);
}

TEST(cColorSpace, ProfilesAreWellFormed) {
    struct Case {
        int id;
        int nameLength;
        float gamma;
        std::uint32_t curveEntries;
    };
    // A one-entry curv stores its gamma as u8Fixed8, so the values come out in 256ths: 563/256 and
    // 461/256. The sRGB profile uses a 1024-entry table, and the reader still reports 2.2 for it.
    const Case cases[] = {{0, 4, 2.2f, 1024}, {1, 9, 2.19921875f, 1}, {2, 12, 1.80078125f, 1}};
    for (const Case& c : cases) {
        const Profile p = ProfileOf(c.id);
        const auto space = Space(c.id);
        SCOPED_TRACE(space->GetName());
        ASSERT_NE(p.data, nullptr);
        ASSERT_GE(p.size, 132u);
        EXPECT_EQ(Be32(p.data), p.size);
        // Offset 8 holds the version, 12 the device class, colour space and PCS, and 36 the
        // profile signature; 68 and 76 hold the illuminant's X and Z.
        EXPECT_EQ(Be32(p.data + 8), 0x02100000u);
        EXPECT_EQ(std::memcmp(p.data + 12, "mntrRGB XYZ ", 12), 0);
        EXPECT_EQ(std::memcmp(p.data + 36, "acsp", 4), 0);
        EXPECT_NEAR(S15Fixed16(p.data + 68), 0.9642, 1e-4);
        EXPECT_NEAR(S15Fixed16(p.data + 76), 0.8249, 1e-4);

        const std::uint32_t count = Be32(p.data + 128);
        EXPECT_EQ(count, 9u);
        ASSERT_LE(132 + 12 * count, p.size);
        for (std::uint32_t k = 0; k < count; ++k) {
            // The offset and size of entry k are at 136 and 140 plus 12k. The offset must be
            // 4-aligned, after the table and within the file, and the sum is taken in 64 bits so
            // that it cannot wrap.
            const std::uint32_t offset = Be32(p.data + 136 + 12 * k);
            const std::uint32_t size = Be32(p.data + 140 + 12 * k);
            EXPECT_EQ(offset % 4, 0u);
            EXPECT_GE(offset, 132 + 12 * count);
            EXPECT_LE(std::uint64_t(offset) + size, p.size);
        }

        // Through the application's own ICC readers.
        char name[32];
        EXPECT_EQ(get_profile_name(p.size, p.data, name), c.nameLength);
        float gamma = 0;
        EXPECT_GT(trc_from_profile(p.data, p.size, &gamma), 0);
        EXPECT_EQ(gamma, c.gamma);

        std::uint32_t descSize = 0;
        const std::uint32_t desc = FindTag(p, "desc", &descSize);
        ASSERT_NE(desc, 0u);
        // In desc, the count at +8 includes the terminating NUL, hence strlen + 1, and the ASCII
        // text starts at +12.
        EXPECT_EQ(Be32(p.data + desc + 8), std::strlen(space->GetName()) + 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(p.data + desc + 12), space->GetName());
        const std::uint32_t curve = FindTag(p, "rTRC");
        // The three TRC tags point at one shared curve.
        EXPECT_EQ(FindTag(p, "gTRC"), curve);
        EXPECT_EQ(FindTag(p, "bTRC"), curve);
        EXPECT_EQ(Be32(p.data + curve + 8), c.curveEntries);

        const cMatrix33 toPCS = space->GetToPCSTransform();
        const char* const colorants[] = {"rXYZ", "gXYZ", "bXYZ"};
        for (int col = 0; col < 3; ++col) {
            const std::uint32_t at = FindTag(p, colorants[col]);
            ASSERT_NE(at, 0u);
            for (int row = 0; row < 3; ++row)
                EXPECT_NEAR(S15Fixed16(p.data + at + 8 + 4 * row), toPCS(row, col), 0.5 / 65536);
        }
        const std::uint32_t wtpt = FindTag(p, "wtpt");
        const cVector2 w = space->GetWhitePoint();
        EXPECT_NEAR(S15Fixed16(p.data + wtpt + 8), w.x / w.y, 1e-4);
        // Y is stored as exactly 1.0, while X is allowed 1e-4 for rounding.
        EXPECT_EQ(S15Fixed16(p.data + wtpt + 12), 1.0);

        // Built once: the same bytes every call.
        const Profile again = ProfileOf(c.id);
        EXPECT_EQ(again.data, p.data);
    }
    // The sRGB curve is the engine's decoding curve, end to end.
    const Profile p = ProfileOf(0);
    const std::uint32_t curve = FindTag(p, "rTRC");
    // The 16-bit entries start at curve + 12, so entry i is at 12 + 2i: entry 0 must be 0, entry
    // 1023 must be 65535, and entry 512 must equal the decoding curve at 512/1023, scaled and
    // rounded.
    EXPECT_EQ(p.data[curve + 12] << 8 | p.data[curve + 13], 0);
    EXPECT_EQ(p.data[curve + 12 + 2 * 1023] << 8 | p.data[curve + 13 + 2 * 1023], 65535);
    cTransfer_sRGBToLinear decode;
    EXPECT_EQ(p.data[curve + 12 + 2 * 512] << 8 | p.data[curve + 13 + 2 * 512],
              std::lround(decode.Function(512.0f / 1023.0f) * 65535.0f));
}
