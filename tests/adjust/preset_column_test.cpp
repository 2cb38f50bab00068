// The step-2 window's presets on the small synthetic job: the column, choosing a factory
// preset, the user presets' pop-up, saving, loading and the arrow keys. The user's data folder
// is a folder of the test's own; panels and alerts are answered by scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "adjust/adjustment_window.h"
#include "adjust/custom_controls.h"
#include "adjust/image_adjustment_controller.h"
#include "adjust/preset_thumb_view.h"
#include "adjust/setting_controls.h"
#include "adjust/step2_preview.h"
#include "imaging/core/core.h"
#include "imaging/tonemap/tonemap.h"
#include "objects/image_dims.h"
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/file_panels.h"
#include "platform/notification_center.h"
#include "platform/paths.h"
#include "tests/adjust/notifications.h"
#include "tests/adjust/small_step2_jobs.h"
#include "tests/platform/gui_application.h"
#include "tests/support/step2_job.h"
#include "tests/support/temp_dir.h"

namespace {

// def_param fills the method's defaults, then each (slot, value) pair overwrites one float slot.
// For example, recordWith(2, {{1, 3.5f}}) is method 2's defaults with slot 1 set to 3.5. The
// result is the raw byte image that is compared with controller records and renders.
QByteArray recordWith(int method, std::initializer_list<std::pair<int, float>> values) {
    // Zero-initialised, so bytes that def_param leaves untouched are equal across records.
    MethodSettings s{};
    def_param(method, &s);
    for (const auto& [slot, v] : values)
        s[slot] = v;
    return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

// Gives an empty array when the file cannot be opened.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Points XDG_DATA_HOME at the test's own data folder, so the application and preset folders are
// made there, and restores the variable afterwards.
class Step2PresetsTest : public lvtest::SmallStep2JobsTest {
  protected:
    void SetUp() override {
        SmallStep2JobsTest::SetUp();
        // A null array means the variable was unset, and TearDown then unsets it again instead of
        // setting it empty.
        m_previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(path("data")));
    }
    void TearDown() override {
        // The controller and its window go first, before the environment is restored and the base
        // fixture tears down.
        controller.reset();
        if (m_previousData.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_previousData);
        SmallStep2JobsTest::TearDown();
    }

    // Opens the window of a job on method 2's defaults. dims, when given, replaces the
    // preview's size in the dimensions record.
    AdjustmentWindow& open(const lvtest::Step2Job& job, QSize dims = {}) {
        // The stored last method and its default record make method 2 the starting state.
        defaults->setInteger("LastSettingsMethod", 2);
        defaults->setData("LastSettingsParamForMethod2", recordWith(2, {}));
        controller = std::make_unique<ImageAdjustmentController>(
            *defaults, platform::NotificationCenter::defaultCenter(), [] { return 2LL; });
        // Renders are counted, not made: each request is kept and answered with nothing.
        renders.clear();
        // Rendering off the worker thread lets the counts be checked right after each action.
        controller->setRenderOnThread(false);
        controller->setPreviewRenderer([this](const adjust::PreviewRenderRequest& r) {
            renders.push_back({r.method, r.record});
            return adjust::PreviewRenderResult{};
        });
        lvtest::setup_step2_controller(*controller, job);
        // The default, invalid QSize keeps the job's own dimensions. Any other size replaces the
        // width and height in a copy of the job's record.
        if (dims.isValid()) {
            ImageDimsRecord r = *image_dims_from_data(job.imageDims);
            r.width = dims.width();
            r.height = dims.height();
            controller->setImageDimsData(image_dims_to_data(r));
        }
        // processEvents lets the newly shown window finish its queued work before the test
        // inspects it.
        AdjustmentWindow& w = *controller->window();
        w.show();
        QCoreApplication::processEvents();
        return w;
    }
    AdjustmentWindow& window() { return *controller->window(); }
    // The same replacement as in open, applied to the controller's current record once the window
    // exists.
    void setPreviewDims(QSize dims) {
        ImageDimsRecord r = *image_dims_from_data(controller->imageDimsData());
        r.width = dims.width();
        r.height = dims.height();
        controller->setImageDimsData(image_dims_to_data(r));
    }
    // A missing child is a non-fatal failure that returns null, so a caller that goes on must
    // check the result.
    template <typename T>
    T* child(const char* name) {
        T* w = window().findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    LVAPopUpButton* menu() { return child<LVAPopUpButton>("cmbPreset"); }
    QStringList menuItems() {
        QStringList items;
        for (int i = 0; i < menu()->count(); ++i)
            items << (menu()->itemText(i).isEmpty() ? QStringLiteral("---") : menu()->itemText(i));
        return items;
    }
    // The user choosing item index of the pop-up.
    void choose(int index) {
        // Setting the index alone does not stand for a user's choice, so activated is emitted as
        // well.
        menu()->setCurrentIndex(index);
        emit menu()->activated(index);
        QCoreApplication::processEvents();
    }
    void choose(const QString& title) {
        const int index = menu()->findText(title);
        // A title that is not in the pop-up stops the test here instead of choosing index -1.
        ASSERT_GE(index, 0) << title.toStdString();
        choose(index);
    }
    QAbstractButton* cell(const QString& title) {
        auto* matrix = child<ButtonMatrix>("mtrPreset");
        // Searches every row and column of the preset matrix for a button with that text; no match
        // is a failure that returns null.
        for (int r = 0; r < matrix->rows(); ++r)
            for (int c = 0; c < matrix->columns(); ++c)
                if (matrix->cellAt(r, c)->text() == title) return matrix->cellAt(r, c);
        ADD_FAILURE() << "no cell " << title.toStdString();
        return nullptr;
    }
    LVPresetThumbView* view(const QString& label) {
        // Records whose view is null are skipped; the result is null when no label matches.
        for (const AdjustmentWindow::FactoryViewRecord& r : window().factoryViewArr())
            if (r.view && r.view->presetLabel() == label) return r.view;
        return nullptr;
    }
    // The labels of the marked views, in column order.
    QStringList marked() {
        QStringList names;
        for (const AdjustmentWindow::FactoryViewRecord& r : window().factoryViewArr())
            if (r.view && r.view->isMarked()) names << r.view->presetLabel();
        return names;
    }
    QString currentTab() {
        auto* tabs = child<QTabWidget>("tabSettings");
        // In these tests the identifier property holds the method number as text, such as "3".
        return tabs->currentWidget()->property("identifier").toString();
    }
    QString presetFolder() { return controller->presetFolder(); }
    // Creates the file's folder, then writes the record as the method's XMP preset; write_xmp must
    // return 1. Returns file so the call can be used inline.
    QString writePreset(const QString& file, int method, const QByteArray& record) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        MethodSettings s;
        // record must hold at least sizeof(MethodSettings) bytes, which recordWith always gives.
        std::memcpy(&s, record.constData(), sizeof s);
        EXPECT_EQ(write_xmp(QFile::encodeName(file).constData(), method, &s), 1);
        return file;
    }
    QString inPresets(const char* name) { return presetFolder() + "/" + name; }
    // A folder outside the preset folder, for files that are reached only through the load panel
    // or saved there.
    QString elsewhere(const char* name) {
        return QString::fromStdString(path("elsewhere")) + "/" + name;
    }

    // Filled by the handlers that recordAlerts makes.
    std::vector<platform::AlertRequest> alerts;
    struct Render {
        int method;
        QByteArray record;
    };
    // Each preview request's method and record bytes, in request order.
    std::vector<Render> renders;
    QByteArray m_previousData;
};

// An alert handler that records and answers with answer.
platform::Alerts::Handler recordAlerts(std::vector<platform::AlertRequest>& seen, int answer = 0) {
    return [&seen, answer](const platform::AlertRequest& r) {
        seen.push_back(r);
        return answer;
    };
}

// A panel handler that answers every panel with path (empty: cancelled).
platform::FilePanels::Handler answerPanels(std::vector<platform::FilePanelRequest>& seen,
                                           const QString& path) {
    return [&seen, path](const platform::FilePanelRequest& r) {
        seen.push_back(r);
        // An empty path gives an empty list, which stands for a cancelled panel.
        return path.isEmpty() ? QStringList() : QStringList{path};
    };
}

TEST_F(Step2PresetsTest, ColumnLeavesOutTheFusionPresetsOfAOnePhotoJob) {
    open(*s_single);
    QStringList labels;
    for (const AdjustmentWindow::FactoryViewRecord& r : window().factoryViewArr()) {
        // Every record has both a view and a label, and the label shows the view's preset name.
        ASSERT_TRUE(r.view && r.label);
        EXPECT_EQ(r.label->text(), r.view->presetLabel());
        labels << r.view->presetLabel();
    }
    // 35 on a one-photo job; the names below are among those left out, and the bracket job further
    // down lists 42, seven more.
    EXPECT_EQ(labels.size(), 35);
    for (const char* fusion :
         {"Natural", "Painterly 5", "Interior", "Interior 2", "Surreal 2", "Soft 4", "B&W Natural"})
        EXPECT_FALSE(labels.contains(fusion)) << fusion;
    EXPECT_EQ(labels.first(), "Realistic");
    // The one-photo matrix.
    EXPECT_NE(cell("Painterly"), nullptr);

    // Resetting destroys the first window before the bracket job opens its own.
    controller.reset();
    open(*s_bracket);
    EXPECT_EQ(window().factoryViewArr().size(), 42u);
    // In the bracket column, index 4 is Architecture, a method 3 preset.
    EXPECT_EQ(window().factoryViewArr()[4].view->presetLabel(), "Architecture");
    EXPECT_EQ(window().factoryViewArr()[4].view->presetMethod(), 3);
}

TEST_F(Step2PresetsTest, ColumnFramesFollowThePreviewsShape) {
    struct Case {
        const char* name;
        QSize dims;
        float wt, ht, spacing;
    };
    // Landscape 880 by 587 gives a frame 120 wide and 587 × 120 / 880 ≈ 80.04 high. Portrait is
    // 120 high and 1.2 times that height, about 96.05, wide. The spacing is 11 for landscape and
    // 10 for portrait.
    const Case cases[] = {
        {"landscape", {880, 587}, 120.0f, 80.04f, 11.0f},
        {"portrait", {587, 880}, 587.0f * 120.0f / 880.0f * 1.2f, 120.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(*s_bracket, c.dims);
        // The zoom level's size replaced the preview's in the record: laid out again for it.
        setPreviewDims(c.dims);
        window().showPresetList();
        const auto& views = window().factoryViewArr();
        ASSERT_GE(views.size(), 2u);
        const QRectF first = views[0].view->layoutFrame(), second = views[1].view->layoutFrame();
        EXPECT_NEAR(first.width(), c.wt, 0.01);
        EXPECT_NEAR(first.height(), c.ht, 0.01);
        // 66 is the left margin of 6 plus half of the 120-wide column.
        EXPECT_NEAR(first.center().x(), 6 + 60, 0.01);  // centred in the column
        // Frames are one spacing, one frame height and 16 for the name row apart: 11 + 80.04 + 16
        // = 107.04 in landscape.
        EXPECT_NEAR(second.top() - first.top(), c.spacing + c.ht + 16, 0.01);
        // Each name ends a row below its picture's top; the long column scrolls from its top.
        EXPECT_NEAR(views[0].label->geometry().bottom() + 1, first.top() + c.ht + 16, 1.0);
        // The full column is taller than its box, so the scroller stays on and starts at 0.
        auto* scroll = child<QScrollArea>("scrollThumbnails");
        EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
        EXPECT_GT(scroll->widget()->height(), scroll->contentsRect().height());
        // Each case opens its own window.
        controller.reset();
    }
}

TEST_F(Step2PresetsTest, ShortColumnIsCentredWithoutScroller) {
    open(*s_bracket, QSize(880, 587));
    // Two presets left in the box.
    const auto views = window().factoryViewArr();
    // The records stay in factoryViewArr with null pointers, which view() and marked() skip.
    for (size_t i = 2; i < views.size(); ++i) {
        delete views[i].view.data();
        delete views[i].label.data();
    }
    setPreviewDims(QSize(880, 587));
    window().showPresetList();
    auto* scroll = child<QScrollArea>("scrollThumbnails");
    // Two rows of spacing 11, frame height 587 × 120 / 880 ≈ 80.05 and a 16 name row: about
    // 214.09.
    const float needed = 2 * (11.0f + 587.0f * 120.0f / 880.0f + 16);
    const float box = float(scroll->contentsRect().height());
    ASSERT_GT(box - needed, 11.0f);
    // Half of the spare height goes above the first frame. With a 400 box that is (400 − 214.09) /
    // 2 ≈ 92.95.
    EXPECT_FLOAT_EQ(controller->yFirstThumb(), (box - needed) / 2);
    EXPECT_NEAR(views[0].view->layoutFrame().top(), (box - needed) / 2, 0.01);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(Step2PresetsTest, MatrixButtonAppliesItsPresetAndMarksIt) {
    open(*s_bracket);
    renders.clear();
    // A matrix cell applies its preset directly, giving exactly one render, on method 3.
    cell("Balanced")->click();
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].method, 3);
    // The preview lights its levels as the photos' full size does.
    const QSize full = controller->origImageDim().toSize();
    // The render's record is the defaults with the full-size level count taken from the photos'
    // original size. The stored record, checked below, stays the plain defaults.
    EXPECT_EQ(renders[0].record,
              recordWith(3, {{co_slot::kFullSizeLevels,
                              float(co_level_count(full.width(), full.height()))}}));
    EXPECT_EQ(controller->curMethod(), 3);
    EXPECT_EQ(controller->curPresetName(), "Balanced");
    ASSERT_NE(view("Balanced"), nullptr);
    EXPECT_EQ(controller->recordForMethod(3), view("Balanced")->presetParam());
    EXPECT_EQ(controller->recordForMethod(3), recordWith(3, {}));
    EXPECT_EQ(currentTab(), "3");
    EXPECT_EQ(child<QLabel>("lblMethodName")->text(), "Contrast Optimizer");
    EXPECT_EQ(marked(), QStringList{"Balanced"});
    EXPECT_TRUE(qobject_cast<LVAButton*>(cell("Balanced"))->isSelectedPreset());
    EXPECT_FALSE(qobject_cast<LVAButton*>(cell("Vibrant"))->isSelectedPreset());
    // A matrix preset gives 1. A change by hand gives 0, and a user preset from the pop-up gives
    // 2.
    EXPECT_EQ(controller->presetType(), 1);

    // A preset with a resource: its file's record.
    cell("Vibrant")->click();
    EXPECT_EQ(controller->curMethod(), 3);
    EXPECT_EQ(controller->recordForMethod(3), view("Vibrant")->presetParam());
    EXPECT_NE(controller->recordForMethod(3), recordWith(3, {}));
    EXPECT_EQ(marked(), QStringList{"Vibrant"});

    // A change by hand leaves the preset and clears the marks, once.
    auto type = [](QLineEdit* field, const char* text) {
        field->clear();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    renders.clear();
    type(child<QLineEdit>("txtTM3Param0"), "42");
    // The edit gives one render.
    EXPECT_EQ(renders.size(), 1u);
    EXPECT_TRUE(marked().isEmpty());
    EXPECT_FALSE(qobject_cast<LVAButton*>(cell("Vibrant"))->isSelectedPreset());
    EXPECT_TRUE(controller->curPresetName().isEmpty());
    EXPECT_EQ(controller->presetType(), 0);
    EXPECT_TRUE(controller->presetsDeselected());
    // Marks set since then stay through the next change: the clearing is not repeated.
    qobject_cast<LVAButton*>(cell("Vibrant"))->setIsSelectedPreset(true);
    type(child<QLineEdit>("txtTM3Param0"), "43");
    // The second edit still renders, but the mark set by hand survives.
    EXPECT_EQ(renders.size(), 2u);
    EXPECT_TRUE(qobject_cast<LVAButton*>(cell("Vibrant"))->isSelectedPreset());
}

TEST_F(Step2PresetsTest, MethodButtonRendersWithItsMethodAndLeavesThePreset) {
    open(*s_bracket);
    cell("Balanced")->click();
    // Method 2's own record, kept before the switch, is what the method button must render.
    const QByteArray tone = controller->recordForMethod(2);
    renders.clear();
    child<QPushButton>("btnMethod2")->click();
    // The method's own settings as it had them, not the preset's.
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].method, 2);
    EXPECT_EQ(renders[0].record, tone);
    EXPECT_EQ(controller->curMethod(), 2);
    EXPECT_EQ(currentTab(), "2");
    EXPECT_EQ(child<QLabel>("lblMethodName")->text(), "Tone Compressor");
    EXPECT_TRUE(controller->curPresetName().isEmpty());
    EXPECT_TRUE(marked().isEmpty());
    EXPECT_FALSE(qobject_cast<LVAButton*>(cell("Balanced"))->isSelectedPreset());
    EXPECT_EQ(controller->getParamData(), tone);

    // The current method's button renders nothing again.
    child<QPushButton>("btnMethod2")->click();
    EXPECT_EQ(renders.size(), 1u);
}

TEST_F(Step2PresetsTest, ReturnInATextFieldChoosesNoPreset) {
    open(*s_bracket);
    // Return in this field must leave the method, method 15's record and the marks as they were.
    const QByteArray before = controller->recordForMethod(15);
    auto* field = child<QLineEdit>("txtCompressorCompression");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->curMethod(), 2);
    EXPECT_EQ(controller->recordForMethod(15), before);
    EXPECT_TRUE(marked().isEmpty());
}

TEST_F(Step2PresetsTest, ClickOnAPicturePostsACopyOfItsPresetAndAppliesIt) {
    open(*s_bracket);
    LVPresetThumbView* soft = view("Soft");
    ASSERT_NE(soft, nullptr);
    {
        lvtest::RecordedNotifications posted("PresetThumbSelected");
        // A click posts PresetThumbSelected from the view, carrying its label, method and record.
        QTest::mouseClick(soft, Qt::LeftButton);
        ASSERT_EQ(posted.seen().size(), 1u);
        const platform::Notification& note = posted.seen()[0];
        EXPECT_EQ(note.object, soft);
        EXPECT_EQ(note.userInfo.value("presetLabel").toString(), "Soft");
        EXPECT_EQ(note.userInfo.value("presetMethod").toInt(), 3);
        const QByteArray param = note.userInfo.value("presetParam").toByteArray();
        EXPECT_EQ(param, soft->presetParam());
        // The bytes are equal but sit at another address: the notification holds its own copy.
        EXPECT_NE(param.constData(), soft->presetParam().constData());
    }
    EXPECT_EQ(controller->curMethod(), 3);
    EXPECT_EQ(controller->recordForMethod(3), soft->presetParam());
    EXPECT_EQ(marked(), QStringList{"Soft"});

    // With the preview off a click does nothing.
    child<QCheckBox>("chkPreview")->click();
    ASSERT_FALSE(controller->previewOn());
    const QByteArray before = controller->recordForMethod(1);
    renders.clear();
    // The click on Grunge is ignored entirely: no render, method 3 still current, method 1's
    // record unchanged and Soft still marked.
    QTest::mouseClick(view("Grunge"), Qt::LeftButton);
    EXPECT_TRUE(renders.empty());
    EXPECT_EQ(controller->curMethod(), 3);
    EXPECT_EQ(controller->recordForMethod(1), before);
    EXPECT_EQ(marked(), QStringList{"Soft"});
}

TEST_F(Step2PresetsTest, ArrowKeysStepThroughTheColumnAndWrap) {
    open(*s_bracket);
    const auto& views = window().factoryViewArr();
    const QString first = views.front().view->presetLabel();
    const QString second = views[1].view->presetLabel();
    const QString last = views.back().view->presetLabel();
    QWidget* box = child<QWidget>("boxThumbnails");
    struct Case {
        const char* name;
        QString start;  // empty: none marked
        Qt::Key key;
        QString expected;
    };
    // Down from the last wraps to the first, and Up from the first wraps to the last. With nothing
    // marked, Down lands on the second and Up on the last, the same as moving from the first.
    const Case cases[] = {
        {"down on the last", last, Qt::Key_Down, first},
        {"up on the first", first, Qt::Key_Up, last},
        {"down with none marked", {}, Qt::Key_Down, second},
        {"up with none marked", {}, Qt::Key_Up, last},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty start clears the marks; otherwise a click on the start view marks it.
        if (c.start.isEmpty())
            window().deselectPreset();
        else
            QTest::mouseClick(view(c.start), Qt::LeftButton);
        // The keys go to the thumbnail box, which must have the focus.
        box->setFocus();
        lvtest::RecordedNotifications posted("PresetThumbSelected");
        QTest::keyClick(box, c.key);
        ASSERT_EQ(posted.seen().size(), 1u);
        // Keyboard moves are posted by the controller, not by a view.
        EXPECT_EQ(posted.seen()[0].object, controller.get());
        EXPECT_EQ(marked(), QStringList{c.expected});
        EXPECT_EQ(controller->curPresetName(), c.expected);
    }
    // Left and right go on to the next handler.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // keyDown returns false for a key it leaves to others.
        EXPECT_FALSE(window().keyDown(&press));
    }
}

TEST_F(Step2PresetsTest, PopUpListsTheUserPresetsByNameWithTheirFiles) {
    open(*s_single);  // sets up the folders' names
    const QByteArray b = recordWith(2, {{1, 3.5f}});
    writePreset(inPresets("b.XMP"), 2, b);
    writePreset(inPresets("a.xmp"), 1, recordWith(1, {{1, 40}}));
    writePreset(inPresets("c.txt"), 1, recordWith(1, {}));
    writePreset(inPresets(".h.xmp"), 1, recordWith(1, {}));
    writePreset(inPresets("e.xmp"), 15, recordWith(15, {}));
    // A folder named like a preset.
    QDir().mkpath(inPresets("d.xmp"));
    // Reopening makes the window read the preset folder after these files exist.
    controller.reset();
    open(*s_single);
    // b.XMP is listed, so the extension matches in any case. c.txt, the hidden .h.xmp, the folder
    // d.xmp and the method 15 e.xmp are left out. Items are sorted by name and shown without
    // extension after the three fixed items and a separator.
    EXPECT_EQ(menuItems(),
              (QStringList{"none", "Save Preset...", "Load Preset...", "---", "a", "b"}));
    EXPECT_EQ(menu()->currentIndex(), 0);

    // For the rest of the test, alerts are recorded and answered with 0.
    platform::Alerts::ScopedHandler quiet(recordAlerts(alerts));
    renders.clear();
    // A user preset renders its record, makes its method current, selects that method's tab and
    // sets presetType to 2.
    choose("b");
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].record, b);
    EXPECT_EQ(controller->curMethod(), 2);
    EXPECT_EQ(controller->recordForMethod(2), b);
    EXPECT_EQ(menu()->currentText(), "b");
    EXPECT_EQ(controller->presetType(), 2);
    EXPECT_EQ(currentTab(), "2");
    EXPECT_TRUE(alerts.empty());

    // "none" keeps the settings.
    choose(0);
    EXPECT_EQ(controller->recordForMethod(2), b);
    EXPECT_EQ(controller->curMethod(), 2);

    // A listed file that has gone: the reading error, and the pop-up shows its earlier item.
    choose("b");
    // The file goes after the pop-up was filled, so its item is still listed.
    ASSERT_TRUE(QFile::remove(inPresets("a.xmp")));
    choose("a");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Error");
    EXPECT_EQ(alerts[0].message, "Error found when reading XMP file.\r\n\r\n");
    EXPECT_EQ(menu()->currentText(), "b");
    EXPECT_EQ(controller->curMethod(), 2);
    EXPECT_EQ(controller->recordForMethod(2), b);
}

TEST_F(Step2PresetsTest, LoadedFileIsAppliedAppendedAndFoundAgainByItsPath) {
    open(*s_bracket);
    const QByteArray loaded = recordWith(4, {{0, 77}});
    const QString file = writePreset(elsewhere("Mine.xmp"), 4, loaded);
    // A file of the same name in the preset folder is not the one chosen again.
    writePreset(inPresets("Mine.xmp"), 1, recordWith(1, {{1, 12}}));
    std::vector<platform::FilePanelRequest> panels;
    {
        platform::FilePanels::ScopedHandler panel(answerPanels(panels, file));
        // Index 2 is Load Preset..., and the panel answers with the file outside the preset
        // folder.
        choose(2);
    }
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].kind, platform::FilePanelRequest::Kind::OpenFile);
    EXPECT_EQ(panels[0].title, "Load Tone Mapping Settings from XMP file");
    EXPECT_EQ(panels[0].prompt, "Load");
    EXPECT_EQ(panels[0].fileTypes, (QStringList{"xmp", "XMP"}));
    EXPECT_EQ(controller->curMethod(), 4);
    EXPECT_EQ(controller->recordForMethod(4), loaded);
    EXPECT_EQ(currentTab(), "4");
    EXPECT_EQ(child<QLabel>("lblMethodName")->text(), "Tone Balancer");
    EXPECT_EQ(controller->presetType(), 0);  // loading leaves it
    // The loaded file is appended as the last item, named without its extension.
    EXPECT_EQ(menu()->currentIndex(), menu()->count() - 1);
    EXPECT_EQ(menu()->currentText(), "Mine");

    // Chosen again later, the item loads the same file.
    const int item = menu()->currentIndex();
    // A factory preset on another method comes first, so only the item's load can bring method 4
    // back.
    cell("Detailed")->click();
    // The item reloads the outside file by its path, not the Mine.xmp in the preset folder, which
    // holds a method 1 record.
    choose(item);
    EXPECT_EQ(controller->curMethod(), 4);
    EXPECT_EQ(controller->recordForMethod(4), loaded);
}

// A preset made for another range (a saturation of 50 where the slider spans -10 to 10, a
// strength below 0): the field shows the value that renders, the slider sits at its end, and
// the value stays until the user changes this very control.
TEST_F(Step2PresetsTest, AnOutOfRangePresetShowsItsValueAndKeepsItUntilTheUserChangesIt) {
    struct Case {
        const char* name;
        int method, slot, otherSlot;
        float value;
        const char* field;
        const char* slider;
        int sliderEnd;    // the slider's position: its scaled end
        float userValue;  // a position the user then moves the slider to, in setting units
    } const cases[] = {
        {"Details Enhancer saturation 50", 1, 2, 1, 50.0f, "txtEnhancerSaturation",
         "sldEnhancerSaturation", 10, 4.0f},
        {"Tone Balancer strength -20", 4, 0, 1, -20.0f, "txtTM4Param0", "sldTM4Param0", 0, 30.0f},
    };
    // One window serves both cases; each case writes its own range.xmp and loads it through the
    // panel.
    open(*s_bracket);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writePreset(elsewhere("range.xmp"), c.method,
                                         recordWith(c.method, {{c.slot, c.value}}));
        std::vector<platform::FilePanelRequest> panels;
        {
            platform::FilePanels::ScopedHandler panel(answerPanels(panels, file));
            choose(2);
        }
        // Reads one float slot from the method's stored record. The result is NaN unless the
        // record is 240 bytes, so a record of any other size fails every comparison.
        auto stored = [&](int slot) {
            float v = NAN;
            const QByteArray r = controller->recordForMethod(c.method);
            if (r.size() == 240) std::memcpy(&v, r.constData() + slot * sizeof(float), sizeof v);
            return v;
        };
        auto* field = child<QLineEdit>(c.field);
        auto* slider = child<LVSlider>(c.slider);
        ASSERT_TRUE(field && slider);
        const adjust::SettingControlRow* row = adjust::find_setting_control(c.method, c.slot);
        ASSERT_NE(row, nullptr);
        // The field shows the loaded value as the row's format prints it, not a clamped one.
        EXPECT_EQ(field->text(), adjust::format_setting_value(c.value, row->format));
        // The slider cannot reach the value and sits at its end: 10 for saturation 50 and 0 for
        // strength -20.
        EXPECT_EQ(slider->value(), c.sliderEnd);
        EXPECT_EQ(stored(c.slot), c.value);
        ASSERT_FALSE(renders.empty());
        // The last render carries the unclamped value in the same slot.
        float rendered = NAN;
        std::memcpy(&rendered, renders.back().record.constData() + c.slot * sizeof(float),
                    sizeof rendered);
        EXPECT_EQ(rendered, c.value);

        // Leaving the field unedited and changing another control keep it.
        emit field->editingFinished();
        // otherSlot is a different control of the same method.
        LVSlider* other = window().controlsFor(c.method, c.otherSlot)->slider;
        other->setValue(other->value() + 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(stored(c.slot), c.value);
        EXPECT_EQ(field->text(), adjust::format_setting_value(c.value, row->format));
        EXPECT_EQ(slider->value(), c.sliderEnd);

        // The user moving this slider stores its position.
        slider->setValue(int(std::lround(c.userValue * adjust::slider_scale(row->format))));
        QCoreApplication::processEvents();
        EXPECT_EQ(stored(c.slot), c.userValue);
        EXPECT_EQ(field->text(), adjust::format_setting_value(c.userValue, row->format));
    }
}

TEST_F(Step2PresetsTest, FilesThatDoNotLoadChangeNothing) {
    open(*s_single);
    // A method 15 preset, and a file that holds only the first half of a valid preset's bytes.
    const QString fusion = writePreset(elsewhere("fusion.xmp"), 15, recordWith(15, {}));
    QByteArray good = readBytes(writePreset(elsewhere("good.xmp"), 1, recordWith(1, {{1, 20}})));
    const QString broken = elsewhere("broken.xmp");
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(good.left(good.size() / 2));
    }
    platform::Alerts::ScopedHandler recorded(recordAlerts(alerts));
    const QByteArray before = controller->recordForMethod(1);
    // Each failed load shows the reading error and leaves everything as it was: method 2 current,
    // method 1's record unchanged, and the pop-up on none with only its three fixed items.
    for (const QString& file : {fusion, broken}) {
        SCOPED_TRACE(file.toStdString());
        alerts.clear();
        std::vector<platform::FilePanelRequest> panels;
        platform::FilePanels::ScopedHandler panel(answerPanels(panels, file));
        choose(2);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, "Error found when reading XMP file.\r\n\r\n");
        EXPECT_EQ(controller->curMethod(), 2);
        EXPECT_EQ(controller->recordForMethod(1), before);
        EXPECT_EQ(menu()->currentIndex(), 0);
        EXPECT_EQ(menu()->count(), 3);
    }

    // The method becomes current only with a record that was read.
    alerts.clear();
    // Calls with method -1 parse the file, and any call that names a method returns -2. Since no
    // record is read, method 2 stays current and method 1's record stays unchanged.
    controller->setXmpReader([](const QString& path, int method, MethodSettings* out) {
        return method == -1 ? parse_xmp(QFile::encodeName(path).constData(), -1, out) : -2;
    });
    std::vector<platform::FilePanelRequest> panels;
    platform::FilePanels::ScopedHandler panel(answerPanels(panels, elsewhere("good.xmp")));
    choose(2);
    EXPECT_EQ(controller->curMethod(), 2);
    EXPECT_EQ(currentTab(), "2");
    EXPECT_EQ(controller->recordForMethod(1), before);
}

TEST_F(Step2PresetsTest, SavingWritesAnXmpFileAndListsIt) {
    open(*s_bracket);
    // A non-default value in method 2's record gives the saved file distinct content.
    controller->updateSettingValuesDicoMethod(2, recordWith(2, {{1, 4.5f}}));
    std::vector<platform::FilePanelRequest> panels;
    platform::Alerts::ScopedHandler recorded(recordAlerts(alerts));
    {
        platform::FilePanels::ScopedHandler panel(answerPanels(panels, inPresets("x.txt")));
        // Index 1 is Save Preset..., and the panel answers with x.txt inside the preset folder.
        choose(1);
    }
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].kind, platform::FilePanelRequest::Kind::Save);
    // The panel proposes MyPreset.xmp in the preset folder, with xmp as the default suffix and its
    // own overwrite confirmation.
    EXPECT_EQ(panels[0].proposedName, "MyPreset.xmp");
    EXPECT_EQ(panels[0].defaultSuffix, "xmp");
    EXPECT_TRUE(panels[0].confirmOverwrite);
    EXPECT_EQ(QFileInfo(panels[0].directory).canonicalFilePath(),
              QFileInfo(presetFolder()).canonicalFilePath());
    EXPECT_TRUE(alerts.empty());
    // The chosen suffix is replaced: x.xmp is written and x.txt is not.
    EXPECT_FALSE(QFileInfo::exists(inPresets("x.txt")));
    MethodSettings read{};
    // With -1, parse_xmp returns the method found in the file, here 2.
    ASSERT_EQ(parse_xmp(QFile::encodeName(inPresets("x.xmp")).constData(), -1, &read), 2);
    EXPECT_EQ(menuItems(), (QStringList{"none", "Save Preset...", "Load Preset...", "---", "x"}));
    // The pop-up lists the new file and goes back to none.
    EXPECT_EQ(menu()->currentIndex(), 0);

    // The name made from the chosen one exists: asked, and Cancel writes nothing.
    const QByteArray bytes = readBytes(inPresets("x.xmp"));
    controller->updateSettingValuesDicoMethod(2, recordWith(2, {{1, -3}}));
    {
        // Answer 1 is the Cancel button of the replace question.
        platform::Alerts::ScopedHandler cancel(recordAlerts(alerts, 1));
        platform::FilePanels::ScopedHandler panel(answerPanels(panels, inPresets("x.txt")));
        choose(1);
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].buttons, (QStringList{"Replace", "Cancel"}));
    // Cancel leaves the file's bytes unchanged.
    EXPECT_EQ(readBytes(inPresets("x.xmp")), bytes);
    EXPECT_EQ(menu()->currentIndex(), 0);
}

TEST_F(Step2PresetsTest, SavingRefusesTheReservedNameAndReportsAFailedWrite) {
    open(*s_bracket);
    platform::Alerts::ScopedHandler recorded(recordAlerts(alerts));
    std::vector<platform::FilePanelRequest> panels;
    {
        // In the preset folder the name none is refused, and nothing is written.
        platform::FilePanels::ScopedHandler panel(answerPanels(panels, inPresets("none.xmp")));
        choose(1);
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Error");
    EXPECT_EQ(alerts[0].message, "File name none is reserved. Please choose another one.\r\n\r\n");
    EXPECT_FALSE(QFileInfo::exists(inPresets("none.xmp")));
    EXPECT_EQ(menu()->count(), 3);

    // Elsewhere the name is free.
    alerts.clear();
    // The folder is made first, since nothing earlier in this test created it.
    QDir().mkpath(elsewhere(""));
    {
        platform::FilePanels::ScopedHandler panel(answerPanels(panels, elsewhere("none.xmp")));
        choose(1);
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(QFileInfo::exists(elsewhere("none.xmp")));
    // A file saved outside the preset folder is not added to the pop-up.
    EXPECT_EQ(menu()->count(), 3);

    // A folder that is a regular file: the write fails whoever runs it, and says so.
    QFile blocker(elsewhere("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = elsewhere("file") + "/p.xmp";
    // The pop-up goes back to none before saving again.
    menu()->setCurrentIndex(0);
    {
        platform::FilePanels::ScopedHandler panel(answerPanels(panels, target));
        choose(1);
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Error");
    // The message names the target and a negative error code; only its start is fixed.
    EXPECT_TRUE(
        alerts[0].message.startsWith("Could not save file " + target + " \r\nError code: -"))
        << alerts[0].message.toStdString();
    EXPECT_EQ(menu()->currentIndex(), 0);
}

TEST_F(Step2PresetsTest, PresetFolderFallsBackToThisUsersOwnTemporaryFolder) {
    open(*s_bracket);
    // The application folder sits inside the test's data folder, and the presets sit in its
    // Presets subfolder.
    EXPECT_EQ(controller->appFolder(), QString::fromStdString(path("data")) + "/Lumivex");
    EXPECT_EQ(controller->presetFolder(), controller->appFolder() + "/Presets");
    // A data folder that cannot be made: the private temporary folder, not the shared one.
    QFile blocker(QString::fromStdString(path("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A data path under a regular file cannot be made, so appFolder falls back to the temporary
    // folder.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(path("blocker") + "/data"));
    const QString temporary = platform::Paths::temporaryFolder();
    ASSERT_FALSE(temporary.isEmpty());
    // The fallback is not the system-wide temporary folder.
    EXPECT_NE(temporary, platform::Paths::systemTemporaryFolder());
    EXPECT_EQ(controller->appFolder(), temporary + "/Lumivex");
}

}  // namespace
