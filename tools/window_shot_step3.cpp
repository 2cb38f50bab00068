// window-shot step3: the step-3 window opened on the finished picture of the synthetic interior
// (1500 x 1000 or the size --size gives, 16 bits, rendered with "Tone Compressor"), with the
// contrast sliders shown and the presets the options name applied once the window is up.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "app/finish_controller.h"
#include "app/finish_window.h"
#include "objects/app/lv_hdr_image_document.h"
#include "objects/image_dims.h"
#include "objects/tonemap/tone_map.h"
#include "platform/defaults.h"
#include "platform/notification_center.h"
#include "tests/support/rgbe_scene.h"
#include "tools/window_shot.h"

namespace windowshot {
namespace {

// The finished picture's default size, used unless --size replaces it.
constexpr int kWidth = 1500;
constexpr int kHeight = 1000;

// Holds everything the window stands on for as long as the shot lives. The controller is declared
// after the document, so it is destroyed first and its pointer to the document never outlives it.
struct Step3Shot : Shot {
    QTemporaryDir folder;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<LVHdrImageDocument> document;
    std::unique_ptr<FinishController> controller;
    // Preset titles taken from --contrast and --sharpen; an empty string means that menu is left
    // as it is.
    std::string contrast, sharpen;

    // The index of title in menu, or -1.
    static int indexOf(const std::vector<finish::MenuEntry>& menu, const std::string& title) {
        // Separators are skipped but still counted, so the returned index is the entry's place in
        // the full menu, which is what the choose calls take; the first entry with the title wins.
        for (size_t i = 0; i < menu.size(); ++i)
            if (!menu[i].isSeparator() && menu[i].title == QString::fromStdString(title))
                return int(i);
        return -1;
    }

    // Applies the contrast preset before the sharpening one. An unknown contrast title stops at
    // once, so sharpening is then not applied either.
    bool afterShown() override {
        if (!contrast.empty()) {
            const int i = indexOf(controller->contrastMenu(), contrast);
            if (i < 0) {
                std::fprintf(stderr, "window-shot step3: no contrast preset %s\n",
                             contrast.c_str());
                return false;
            }
            controller->chooseContrastPreset(i);
        }
        if (!sharpen.empty()) {
            const int i = indexOf(controller->sharpenMenu(), sharpen);
            if (i < 0) {
                std::fprintf(stderr, "window-shot step3: no sharpening preset %s\n",
                             sharpen.c_str());
                return false;
            }
            controller->chooseSharpenPreset(i);
        }
        return true;
    }
};

// The interior tone-mapped to 16 bits as the full-size worker leaves it.
QByteArray finishedInterior(int width, int height) {
    const std::vector<uint8_t> rgbe = lvtest::scene_rgbe(width, height);
    const QByteArray hdr(reinterpret_cast<const char*>(rgbe.data()), qsizetype(rgbe.size()));
    ToneMap toneMap;
    // The dimensions record describes a three-sample image of width x height with a row of width *
    // 3 samples.
    toneMap.setImageDimsFrom(image_dims_to_data({width, height, 3, 32, 16, width * 3}));
    toneMap.setDocType(0);
    toneMap.setParamToDefault();
    // An empty result is how the caller detects a failed render.
    return toneMap.compressorToneMap(true, hdr);
}

}  // namespace

// Options come in name/value pairs, so an odd count fails on its last name. A bad --size such as
// "7x100" or "9000x900" is refused with nullptr.
std::unique_ptr<Shot> buildStep3Window(const std::vector<std::string>& options) {
    auto shot = std::make_unique<Step3Shot>();
    int width = kWidth, height = kHeight;
    for (size_t i = 0; i < options.size(); ++i) {
        if (i + 1 >= options.size()) {
            std::fprintf(stderr, "window-shot step3: %s needs a value\n", options[i].c_str());
            return nullptr;
        }
        const std::string& name = options[i];
        const std::string& value = options[++i];
        if (name == "--contrast") {
            shot->contrast = value;
        } else if (name == "--sharpen") {
            shot->sharpen = value;
        } else if (name == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2 || width < 8 ||
                height < 8 || width > 8000 || height > 8000) {
                std::fprintf(stderr, "window-shot step3: --size takes WxH, 8 to 8000 each\n");
                return nullptr;
            }
        } else {
            std::fprintf(stderr, "window-shot step3: unknown option %s\n", name.c_str());
            return nullptr;
        }
    }
    if (!shot->folder.isValid()) return nullptr;
    shot->defaults =
        std::make_unique<platform::Defaults>(shot->folder.filePath(QStringLiteral("defaults.ini")));
    // Set before the controller exists, so the window opens with the contrast sliders already
    // showing.
    shot->defaults->setInteger(QStringLiteral("ShowContrastOptions"), 1);

    // The picture is rendered before any document or controller is made, so a failed render
    // returns without creating a window.
    const QByteArray finished = finishedInterior(width, height);
    if (finished.isEmpty()) {
        std::fprintf(stderr, "window-shot step3: the interior could not be rendered\n");
        return nullptr;
    }
    shot->document = std::make_unique<LVHdrImageDocument>();
    // These infos match what finishedInterior produced: three samples of 16 bits and a row of
    // width * 3 samples.
    shot->document->setLVImageInfosFrom({{"WidthFullRes", width},
                                         {"HeightFullRes", height},
                                         {"SamplesPerPixel", 3},
                                         {"BitsPerSampleFinal", 16},
                                         {"RowFullRes", width * 3}});
    shot->document->setFinalImageFullRes(finished);
    shot->controller = std::make_unique<FinishController>(
        *shot->defaults, platform::NotificationCenter::defaultCenter());
    shot->controller->setPointerToLVDoc(shot->document.get());
    // The window is handed over without its presets; afterShown applies them once the window is
    // up.
    shot->window = shot->controller->window();
    return shot;
}

}  // namespace windowshot
