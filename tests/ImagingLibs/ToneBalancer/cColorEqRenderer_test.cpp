// The colour equaliser: neutral curves give back an 8- and a 16-bit sRGB card within the
// quantisation of the round trip through linear ProPhoto; the pending passes (curves alone
// rerun only the final pass, a new input both); a saturation curve at 0 renders grey; a
// hue shift of a third of a turn turns red into green; the misuse checks thrown as pointers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ImagingLibs/ToneBalancer/ToneBalancer.h"

using namespace TmEngine;

namespace {

template <typename F>
std::string ThrownMessage(F&& f) {
    try {
        f();
    } catch (cException* e) {
        std::string m = e->GetMessage();
        delete e;
        return m;
    }
    return "";
}

// A card of 6 patches in a 3 x 2 grid (B, G, R bytes): red, green, blue, grey, skin, sky.
const std::uint8_t kCard[6][3] = {{30, 40, 200},   {50, 180, 40},   {190, 60, 30},
                                  {128, 128, 128}, {120, 150, 210}, {220, 160, 90}};

std::unique_ptr<cBitmapBGR8> Card8() {
    auto b = std::make_unique<cBitmapBGR8>(3, 2, eColorSpace_sRGB);
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            b->GetBGR8()[std::size_t(i / 3) * b->fStride + 3 * (i % 3) + k] = kCard[i][k];
    return b;
}

const std::uint8_t* Px8(const cBitmapBGR8& b, int i) {
    return b.GetBGR8() + std::size_t(i / 3) * b.fStride + 3 * (i % 3);
}

cHermiteSpline* Flat(float y) {
    cHermiteSpline* c = CreateNeutralHueCurve();
    c->MovePoint(0, 0.0f, y);
    c->MovePoint(1, 1.0f, y);
    return c;
}

}  // namespace

TEST(cColorEqRenderer, NeutralCurvesGiveTheCardBack) {
    auto in8 = Card8();
    cBitmapBGR8 out8(3, 2, eColorSpace_sRGB);
    auto r = std::make_unique<cColorEqRenderer>();
    r->SetInput(in8.get());
    r->SetOutput(&out8);
    r->Render();
    EXPECT_FALSE(r->IsPreparationPending());
    EXPECT_FALSE(r->IsFinalPending());
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(int(Px8(out8, i)[k]) - int(kCard[i][k])), 1) << i << "," << k;

    cBitmapBGR16 in16(3, 2, eColorSpace_sRGB);
    cImageUtils::Convert(in8.get(), &in16);
    cBitmapBGR16 out16(3, 2, eColorSpace_sRGB);
    r->SetInput(&in16);
    r->SetOutput(&out16);
    r->Render();
    // HMV keeps 16-bit linear values: near black one linear step is about 13 sRGB codes, so
    // a dark sample may move by two such steps (far below one 8-bit step of 257).
    for (int y = 0; y < 2; ++y)
        for (int s = 0; s < 9; ++s) {
            const std::size_t at = std::size_t(y) * in16.fStride / 2 + s;
            EXPECT_LE(std::abs(int(out16.GetImageData()[at]) - int(in16.GetImageData()[at])), 32)
                << y << "," << s;
        }
}

TEST(cColorEqRenderer, CurvesAloneRerunOnlyTheFinalPass) {
    auto in = Card8();
    cBitmapBGR8 out(3, 2, eColorSpace_sRGB);
    cColorEqRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    r.Render();

    // Changed pixels are not seen while the preparation is not pending.
    std::memset(in->GetBGR8(), 0, std::size_t(in->fStride) * 2);
    std::unique_ptr<cHermiteSpline> neutral(CreateNeutralHueCurve());
    std::unique_ptr<cHermiteSpline> grey(Flat(0.0f));
    r.SetHueCurves(neutral.get(), grey.get(), neutral.get());
    EXPECT_FALSE(r.IsPreparationPending());
    EXPECT_TRUE(r.IsFinalPending());
    r.Render();
    // A saturation of 0 renders every patch grey, from the first preparation's colours.
    for (int i = 0; i < 6; ++i) {
        const std::uint8_t* p = Px8(out, i);
        EXPECT_EQ(p[0], p[1]) << i;
        EXPECT_EQ(p[1], p[2]) << i;
        EXPECT_GT(int(p[0]), 20) << i;  // not the black of the changed input
    }

    // A new input runs both passes: now the black pixels come through.
    r.SetInput(in.get());
    EXPECT_TRUE(r.IsPreparationPending());
    r.Render();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Px8(out, i)[1], 0) << i;

    // The same curves again change nothing.
    r.SetHueCurves(neutral.get(), grey.get(), neutral.get());
    EXPECT_FALSE(r.IsFinalPending());

    // A direct final rendering leaves the flag as it was.
    r.FinalRenderingNeeded();
    bool cancel = false, aborted = false;
    r.FinalRendering(&cancel, &aborted);
    EXPECT_TRUE(r.IsFinalPending());
    // A cancelled render aborts and keeps the pass pending.
    cancel = true;
    r.Render(&cancel, &aborted);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(r.IsFinalPending());
}

TEST(cColorEqRenderer, ThirdOfATurnTurnsRedGreen) {
    auto in = Card8();
    cBitmapBGR8 out(3, 2, eColorSpace_sRGB);
    cColorEqRenderer r;
    r.SetInput(in.get());
    r.SetOutput(&out);
    std::unique_ptr<cHermiteSpline> neutral(CreateNeutralHueCurve());
    std::unique_ptr<cHermiteSpline> shift(Flat(float((32767.0 + 65536.0 / 3.0) / 65535.0)));
    r.SetHueCurves(shift.get(), neutral.get(), neutral.get());
    r.Render();
    const std::uint8_t* red = Px8(out, 0);  // was B 30, G 40, R 200
    EXPECT_GT(int(red[1]), 150);
    EXPECT_LT(int(red[2]), 80);
    EXPECT_LT(int(red[0]), 80);
    const std::uint8_t* grey = Px8(out, 3);
    EXPECT_LE(std::abs(int(grey[1]) - 128), 1);
}

TEST(cColorEqRenderer, MisuseThrowsPointers) {
    cColorEqRenderer r;
    auto in = Card8();
    cBitmapBGR8 narrow(2, 2, eColorSpace_sRGB);
    cBitmapBGR8 shorter(3, 1, eColorSpace_sRGB);
    EXPECT_EQ(ThrownMessage([&] { r.Render(); }), "Input image is not set.");
    EXPECT_EQ(ThrownMessage([&] { r.SetInput(nullptr); }), "Argument pInput is null.");
    r.SetInput(in.get());
    EXPECT_EQ(ThrownMessage([&] { r.Render(); }), "Output image is not set.");
    EXPECT_EQ(ThrownMessage([&] { r.SetOutput(nullptr); }), "Argument pOutput is null.");
    r.SetOutput(&narrow);
    EXPECT_EQ(ThrownMessage([&] { r.Render(); }),
              "The input and output images do not have the same width.");
    r.SetOutput(&shorter);
    EXPECT_EQ(ThrownMessage([&] { r.Render(); }),
              "The input and output images do not have the same height.");
    std::unique_ptr<cHermiteSpline> c(CreateNeutralHueCurve());
    EXPECT_EQ(ThrownMessage([&] { r.SetHueCurves(c.get(), nullptr, c.get()); }),
              "Argument pHSCurve is null.");
    // A direct final rendering without a prepared image of the output's size writes nothing.
    bool cancel = false, aborted = false;
    EXPECT_EQ(ThrownMessage([&] { r.FinalRendering(&cancel, &aborted); }),
              "The input image is not prepared.");
    try {
        r.Render();
    } catch (cException* e) {
        delete e;
    }
    r.PrepareForRendering(&cancel, &aborted);
    EXPECT_EQ(ThrownMessage([&] { r.FinalRendering(&cancel, &aborted); }),
              "The input and output images do not have the same height.");
}
