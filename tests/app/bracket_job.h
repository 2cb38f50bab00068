// What the ghost-removal job tests share: the stored merge options, a photo loader that hands
// out a bracket made in memory, and the three JPEGs listed in its place (their EXIF exposure
// times give the bracket's order; their pixels are never read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include "app/image_selection_controller.h"
#include "objects/app/merge_settings.h"
#include "platform/defaults.h"
#include "tests/app/source_fixtures.h"
#include "tests/platform/gui_application.h"

namespace lvtest_app {

/// Stores ghost removal on at the merge options' stored strength, and no alignment.
inline void storeGhostRemovalWithoutAlignment(platform::Defaults& defaults, int storedStrength) {
    defaults.setDictionary(
        QString::fromLatin1(lv_objects::kGhostRemovalSettingsKey),
        QVariantMap{{QString::fromLatin1(lv_objects::kNeedGhostRemovalKey), 1},
                    {QString::fromLatin1(lv_objects::kDeghostingStrengthKey), storedStrength}});
    defaults.setDictionary(QString::fromLatin1(lv_objects::kAlignmentSettingsKey),
                           QVariantMap{{QString::fromLatin1(lv_objects::kNeedAlignmentKey), 0}});
}

/// A loader giving, for a listed path, the photo of photos (w x h RGB, 8 bits, one after
/// another) at that path's place in the list. photos must outlive the job.
inline auto bracketLoader(const ImageSelectionController& controller,
                          const std::vector<uint8_t>& photos, int w, int h) {
    return [&controller, &photos, w, h](const QString& p, int) {
        const size_t plane = size_t(w) * size_t(h) * 3;
        const qsizetype k = controller.sourcePath().indexOf(p);
        QVariantMap photo{{"wImage", w}, {"hImage", h}, {"sppImage", 3}, {"bpsImage", 8}};
        photo.insert("imageBufData",
                     QByteArray(reinterpret_cast<const char*>(photos.data()) + plane * size_t(k),
                                qsizetype(plane)));
        return photo;
    };
}

/// Writes three w x h JPEGs exposed 1/120, 1/60 and 1/30 s into folder; returns their paths.
inline QStringList writeBracketJpegs(const std::string& folder, int w, int h) {
    QStringList paths;
    for (uint32_t d : {120u, 60u, 30u}) {
        // Named by appending: a literal plus a temporary string sets off GCC 12's -Wrestrict.
        std::string name = "p";
        name.append(std::to_string(d)).append(".jpg");
        const std::string p = (std::filesystem::path(folder) / name).string();
        const Bytes bytes = jpeg_exposed(w, h, d, 60);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        paths << QString::fromStdString(p);
    }
    return paths;
}

/// Lists photos and runs the job with calls, Next through Process, until step 3 opens, where
/// atStep3 runs (the document then holds the finished job); fails when a photo is not listed
/// or step 3 never opens.
inline ::testing::AssertionResult runToStep3(ImageSelectionController& controller,
                                             ImageSelectionController::JobCalls calls,
                                             const QStringList& photos,
                                             const std::function<void()>& atStep3) {
    // Held by the calls the controller keeps, so that nothing they hold outlives this run.
    const auto step3 = std::make_shared<bool>(false);
    calls.step3 = [step3, atStep3] {
        atStep3();
        *step3 = true;
    };
    controller.setJobCalls(calls);
    if (const int listed = controller.addPhotosWithPath(photos); listed != int(photos.size()))
        return ::testing::AssertionFailure() << "listed " << listed << " of " << photos.size();
    controller.showSourceList();
    controller.clickNext();
    if (!lvtest::processEventsUntil([&] { return *step3; }))
        return ::testing::AssertionFailure() << "step 3 never opened";
    return ::testing::AssertionSuccess();
}

}  // namespace lvtest_app
