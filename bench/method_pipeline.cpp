// Every rendering method as the application runs it, side by side on one machine: the ToneMap
// runs of ids 1 to 4 at the step-2 preview size 880 x 589 (8 bits; id 3 with its work buffer,
// then its same-core reuse) and at 6000 x 4000 (full-size flag, 16 bits), the Fusion object's
// renders of ids 10 and 15 of a five-photo 8-bit bracket at both sizes, and hdr_process per id
// at the thumbnail size 440 x 294. Each line: the first call, the mean of three more, a memcpy
// of the output's bytes and the goal. Peak memory: run under /usr/bin/time -v.
//
// Usage: method_pipeline [threads (8)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QByteArray>

#include "imaging/core/settings.h"
#include "imaging/fusion/fusion.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/fusion/fusion.h"
#include "objects/image_dims.h"
#include "objects/tonemap/tone_map.h"
#include "platform/alerts.h"
#include "tests/support/bracket.h"
#include "tests/support/rgbe_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

volatile unsigned char gSink;

double memcpy_seconds(size_t bytes) {
    std::vector<unsigned char> a(bytes, 1), b(bytes, 0);
    std::memcpy(b.data(), a.data(), bytes);
    const auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
        std::memcpy(b.data(), a.data(), bytes);
        gSink = b[bytes / 2 + size_t(i)];
    }
    return since(t0) / 5;
}

/// Prints one line: first call, mean of three more, memcpy of the output bytes, goal.
void line(const std::string& what, double goal, const std::function<size_t()>& call) {
    auto t0 = Clock::now();
    const size_t bytes = call();
    const double first = since(t0);
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        t0 = Clock::now();
        call();
        sum += since(t0);
    }
    const double mean = sum / 3;
    const double copy = bytes ? memcpy_seconds(bytes) : 0.0;
    std::printf("%-44s first %8.3f s  mean %8.3f s  memcpy %8.5f s  goal %6.2f s  %s\n",
                what.c_str(), first, mean, copy, goal,
                bytes == 0     ? "FAILED"
                : mean <= goal ? "met"
                               : "MISSED");
}

QByteArray dims(int w, int h, int bits) {
    ImageDimsRecord r;
    r.width = w;
    r.height = h;
    r.samplesPerPixel = 3;
    r.bitsPerSample = 8;
    r.bitsPerSampleOut = bits;
    r.resolutionOrRowLength = w * 3;
    return image_dims_to_data(r);
}

QByteArray record_of(int id) {
    MethodSettings s{};
    def_param(id, &s);
    return QByteArray(reinterpret_cast<const char*>(&s), qsizetype(sizeof s));
}

std::unique_ptr<ToneMap> tone(int id, int w, int h, int bits) {
    auto tm = std::make_unique<ToneMap>();
    const QByteArray r = record_of(id);
    tm->setTMParam1(r);
    tm->setTMParam2(r);
    tm->setTMParam3(r);
    tm->setTMParam4(r);
    tm->setImageDimsFrom(dims(w, h, bits));
    tm->setDocType(0);
    return tm;
}

QByteArray run_tone(int id, ToneMap& tm, bool full, const QByteArray& src) {
    switch (id) {
        case 1:
            return tm.enhancerToneMap(full, src);
        case 2:
            return tm.compressorToneMap(full, src);
        case 3:
            return tm.optimizerToneMap(full, false, src, {});
        default:
            return tm.balancerTonemapped(full, src);
    }
}

// A method's own name; method 12 has none.
const char* name_of(int id) {
    const char* name = method_name(id);
    return name ? name : "combining";
}

std::vector<uint8_t> bracket(int w, int h) {
    lvtest::BracketOptions o;
    o.evs = {-4, -2, 0, 2, 4};
    return lvtest::stacked_photos8(lvtest::make_bracket(w, h, o));
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 32) : 8;
    platform::Alerts::setHandler([](const platform::AlertRequest& a) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(a.title), qPrintable(a.message));
        return 0;
    });
    const int pw = 880, ph = 589, fw = 6000, fh = 4000, tw = 440, th = 294;
    std::printf("inputs: the interior scene and its five-photo bracket; %d threads\n", threads);
    const std::vector<uint8_t> hp = lvtest::scene_rgbe(pw, ph), hf = lvtest::scene_rgbe(fw, fh),
                               ht = lvtest::scene_rgbe(tw, th);
    const QByteArray qp(reinterpret_cast<const char*>(hp.data()), qsizetype(hp.size()));
    const QByteArray qf(reinterpret_cast<const char*>(hf.data()), qsizetype(hf.size()));
    const std::vector<uint8_t> bp = bracket(pw, ph), bf = bracket(fw, fh), bt = bracket(tw, th);
    const double fullGoal[5] = {0, 4.0, 0.8, 3.6, 1.3};

    for (int id = 1; id <= 4; ++id) {
        line(std::string(name_of(id)) + " preview 880x589", 0.1, [&] {
            auto tm = tone(id, pw, ph, 8);
            return size_t(run_tone(id, *tm, false, qp).size());
        });
        if (id == 3) {
            const QByteArray work(qsizetype(4 * pyram_len2(pw, ph)), '\0');
            auto keep = tone(3, pw, ph, 8);
            line("Contrast Optimizer preview, work buffer", 0.1,
                 [&] { return size_t(keep->optimizerToneMap(false, false, qp, work).size()); });
            line("Contrast Optimizer preview, same-core reuse", 0.1, [&] {
                auto reuse = tone(3, pw, ph, 8);
                reuse->setTm3DR(keep->getTm3DR());
                return size_t(
                    reuse->optimizerToneMap(false, true, qp, keep->tm3WorkPreview()).size());
            });
        }
        line(std::string(name_of(id)) + " full 6000x4000 16-bit", fullGoal[id], [&] {
            auto tm = tone(id, fw, fh, 16);
            return size_t(run_tone(id, *tm, true, qf).size());
        });
    }
    for (int id : {10, 15}) {
        for (int full = 0; full < 2; ++full) {
            const int w = full ? fw : pw, h = full ? fh : ph, bits = full ? 16 : 8;
            const std::vector<uint8_t>& photos = full ? bf : bp;
            line(std::string(name_of(id)) + (full ? " full 6000x4000 16-bit" : " preview 880x589"),
                 full ? 2.5 : 0.1, [&] {
                     Fusion fusion;
                     fusion.setParam(record_of(id));
                     fusion.setImageDimsFrom(image_dims_to_data({w, h, 3, 8, bits, w * 3}));
                     fusion.setImageCount(5);
                     return size_t(
                         fusion
                             .processFusion(QByteArray(reinterpret_cast<const char*>(photos.data()),
                                                       qsizetype(photos.size())),
                                            {}, id)
                             .size());
                 });
        }
    }
    for (int id : {1, 2, 3, 4, 10, 11, 12, 13, 14, 15}) {
        const size_t wh = size_t(tw) * th;
        int rc = 0;
        auto call = [&] {
            MethodSettings s{};
            def_param(id, &s);
            LogLumStats stats{};
            std::vector<uint8_t> source = id <= 4 ? ht : bt;
            std::vector<uint8_t> cache;
            if (id == 1) cache.assign(std::max((6 * wh) / 4 * 4, wh * 4), 0);
            if (id == 3) cache.assign(size_t(pyram_len2(tw, th)) * 4, 0);
            if (id == 15) cache.assign(wh * 6, 0);
            if (id == 12) cache.assign(wh * 2, 0);
            std::vector<uint8_t> out(id == 3                  ? wh * 4
                                     : (id == 10 || id == 15) ? size_t(pyram_len2(tw, th)) * 6
                                                              : wh * 3,
                                     0);
            std::vector<int32_t> list(5, -1);
            rc = hdr_process(threads, 5, tw, th, 3, tw * 3, id <= 4 ? 32 : 8, 8, id, s.slot,
                             nullptr, &stats, 0, 0, 0, 0, cache.empty() ? nullptr : cache.data(),
                             list.data(), nullptr, source.data(), out.data());
            return rc > 0 || (id == 1 && rc == 0) ? wh * 3 : size_t(0);
        };
        if (id >= 11 && id <= 14 && call() == 0 && rc == -1) {
            std::printf("hdr_process %-2d %-29s no branch yet\n", id, name_of(id));
            continue;
        }
        line("hdr_process " + std::to_string(id) + " " + name_of(id) + " 440x294", 0.1, call);
    }
    return 0;
}
