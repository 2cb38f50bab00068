/*
 * Tests Defaults, a key-value preference store kept in an INI file. It checks that every kind of
 * value reads back the same in the store that wrote it and in a new store over a copy of the
 * synchronized file. It also checks that a key of one kind reads as absent when asked for as
 * another, and how text parses as numbers. Further tests cover broken hand-edited files,
 * unsupported objects, writes from several threads and where the standard store lives.
 */
#include "platform/defaults.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <QDate>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/platform/defaults_file_copy.h"

namespace {

using platform::Defaults;

using lvtest::defaultsFileCopy;

// Gives 240 bytes. Because 37 is odd, (i × 37 + 11) mod 256 yields 240 distinct values, e.g. i = 1
// gives 48. The first four bytes are then set to NUL, backslash, quote and close paren, characters
// an INI value or a @ByteArray( … ) wrapper has to escape.
QByteArray everyByteBlob() {
    QByteArray blob;
    for (int i = 0; i < 240; ++i)
        blob.append(static_cast<char>((i * 37 + 11) & 0xff));
    blob[0] = '\0';
    blob[1] = '\\';
    blob[2] = '"';
    blob[3] = ')';
    return blob;
}

void writeEveryKind(Defaults& d) {
    d.setInteger("Zero", 0);
    d.setInteger("Negative", -7);
    d.setInteger("Large", std::numeric_limits<qint64>::max());
    d.setDouble("Double", 0.1);
    d.setFloat("Float", 0.1f);
    // The smallest subnormal float, to show that floats come back neither flushed to zero nor
    // changed in value.
    d.setFloat("TinyFloat", std::numeric_limits<float>::denorm_min());
    d.setString("Empty", "");
    // Text that imitates the @Variant marker and mixes in commas, quotes, a semicolon, non-ASCII
    // letters and a newline.
    d.setString("Tricky", "@Variant(x), \"quoted\"; ünïcode\nnext line");
    d.setString("Path", "/home/user/Photos/set 1");
    d.setData("Blob", everyByteBlob());
    // Floats inside dictionaries and lists must come back typed as Float, not Double;
    // expectEveryKind checks their meta types.
    d.setDictionary("Dict", QVariantMap{{"NeedAlignment", 0},
                                        {"Strength", 0.5f},
                                        {"Ratio", 1.25},
                                        {"Name", QStringLiteral("x")},
                                        {"Blob", QByteArray("\0\1\2", 3)},
                                        {"Nested", QVariantMap{{"List", QVariantList{1, 2.5f}}}}});
    d.setArray("Corner", QVariantList{100, 200.5});
    d.setArray("EmptyArray", QVariantList{});
    // An array whose only element is itself a list must not collapse into that list.
    d.setArray("OneElement", QVariantList{QVariantList{7}});
    d.setArray("Dicts", QVariantList{QVariantMap{{"a", 1}}, QVariantMap{{"b", 2.0f}}});
}

void expectEveryKind(const Defaults& d) {
    EXPECT_EQ(d.integerForKey("Zero"), 0);
    EXPECT_EQ(d.integerForKey("Negative"), -7);
    EXPECT_EQ(d.integerForKey("Large"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(d.doubleForKey("Double"), 0.1);
    EXPECT_EQ(d.floatForKey("Float"), 0.1f);
    EXPECT_EQ(d.floatForKey("TinyFloat"), std::numeric_limits<float>::denorm_min());
    // QString() compares equal to an empty string, so this passes whether the value reads back
    // null or empty.
    EXPECT_EQ(d.stringForKey("Empty"), QString());
    EXPECT_EQ(d.stringForKey("Tricky"),
              QStringLiteral("@Variant(x), \"quoted\"; ünïcode\nnext line"));
    EXPECT_EQ(d.stringForKey("Path"), QStringLiteral("/home/user/Photos/set 1"));
    // The second argument is a required length: asking for Blob239 as 240 bytes reads as absent in
    // the next test.
    EXPECT_EQ(d.dataForKey("Blob", 240), everyByteBlob());

    const auto dict = d.dictionaryForKey("Dict");
    ASSERT_TRUE(dict.has_value());
    EXPECT_EQ(dict->value("NeedAlignment"), QVariant(0));
    EXPECT_EQ(dict->value("Strength").metaType().id(), QMetaType::Float);
    EXPECT_EQ(dict->value("Strength").toFloat(), 0.5f);
    EXPECT_EQ(dict->value("Ratio").metaType().id(), QMetaType::Double);
    EXPECT_EQ(dict->value("Blob").toByteArray(), QByteArray("\0\1\2", 3));
    const QVariantList nested = dict->value("Nested").toMap().value("List").toList();
    ASSERT_EQ(nested.size(), 2);
    EXPECT_EQ(nested[1].metaType().id(), QMetaType::Float);

    const auto corner = d.arrayForKey("Corner");
    ASSERT_TRUE(corner.has_value());
    ASSERT_EQ(corner->size(), 2);
    EXPECT_EQ((*corner)[0], QVariant(100));
    EXPECT_EQ((*corner)[1], QVariant(200.5));
    EXPECT_EQ(d.arrayForKey("EmptyArray"), QVariantList{});
    EXPECT_EQ(d.arrayForKey("OneElement"), (QVariantList{QVariantList{7}}));
    const auto dicts = d.arrayForKey("Dicts");
    ASSERT_TRUE(dicts.has_value());
    ASSERT_EQ(dicts->size(), 2);
    EXPECT_EQ((*dicts)[1].toMap().value("b").metaType().id(), QMetaType::Float);
}

TEST(Defaults, EveryKindReadsBackInTheSameRunAndTheNext) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("prefs.ini");
    Defaults first(path);
    writeEveryKind(first);
    {
        SCOPED_TRACE("same run");
        expectEveryKind(first);
    }
    // synchronize writes the file to disk; the copy taken by defaultsFileCopy only sees what has
    // been written.
    ASSERT_TRUE(first.synchronize());
    Defaults next(defaultsFileCopy(path, dir));
    SCOPED_TRACE("next run");
    expectEveryKind(next);
}

TEST(Defaults, AbsentKeyDiffersFromZero) {
    QTemporaryDir dir;
    Defaults d(dir.filePath("prefs.ini"));
    EXPECT_FALSE(d.contains("SkipMergeOptions"));
    // An absent key reads as nullopt, while a stored 0 reads as 0.
    EXPECT_EQ(d.integerForKey("SkipMergeOptions"), std::nullopt);
    d.setInteger("SkipMergeOptions", 0);
    EXPECT_TRUE(d.contains("SkipMergeOptions"));
    EXPECT_EQ(d.integerForKey("SkipMergeOptions"), 0);
    d.remove("SkipMergeOptions");
    EXPECT_FALSE(d.contains("SkipMergeOptions"));
}

TEST(Defaults, ValueOfAnotherKindReadsAsAbsent) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    Defaults d(path);
    d.setInteger("Number", 3);
    d.setString("Word", "abc");
    d.setData("Blob239", QByteArray(239, 'x'));
    d.setDictionary("Dict", QVariantMap{{"k", 1}});
    d.setArray("Array", QVariantList{1, 2});
    ASSERT_TRUE(d.synchronize());

    Defaults next(defaultsFileCopy(path, dir));
    for (const Defaults* store : {&d, &next}) {
        SCOPED_TRACE(store == &d ? "same run" : "next run");
        EXPECT_EQ(store->dictionaryForKey("Number"), std::nullopt);
        EXPECT_EQ(store->arrayForKey("Number"), std::nullopt);
        EXPECT_EQ(store->dataForKey("Number"), std::nullopt);
        EXPECT_EQ(store->integerForKey("Word"), std::nullopt);
        EXPECT_EQ(store->floatForKey("Word"), std::nullopt);
        // A length mismatch reads as absent, but without a length the 239 bytes come back.
        EXPECT_EQ(store->dataForKey("Blob239", 240), std::nullopt);
        EXPECT_EQ(store->dataForKey("Blob239")->size(), 239);
        EXPECT_EQ(store->stringForKey("Blob239"), std::nullopt);
        EXPECT_EQ(store->integerForKey("Dict"), std::nullopt);
        EXPECT_EQ(store->arrayForKey("Dict"), std::nullopt);
        EXPECT_EQ(store->dictionaryForKey("Array"), std::nullopt);
        EXPECT_EQ(store->stringForKey("Array"), std::nullopt);
        // Reading a key as the wrong kind does not remove it.
        EXPECT_TRUE(store->contains("Dict"));
    }
}

TEST(Defaults, NumbersWrittenAsTextAreReadByKind) {
    struct Case {
        const char* text;
        std::optional<qint64> integer;
        std::optional<double> real;
    };
    // Integers truncate toward zero (2.9 gives 2, -2.9 gives -2), exponents are accepted (1e3
    // gives 1000) and surrounding spaces are ignored. 9.3e18 is above the largest qint64, about
    // 9.22e18, so only the double survives. Trailing letters, empty text and YES give neither
    // kind.
    const Case cases[] = {
        {"42", 42, 42.0},
        {" 42 ", 42, 42.0},
        {"+3", 3, 3.0},
        {"-0", 0, -0.0},
        {"1e3", 1000, 1000.0},
        {"2.9", 2, 2.9},
        {"-2.9", -2, -2.9},
        {"9.3e18", std::nullopt, 9.3e18},
        {"nan", std::nullopt, std::numeric_limits<double>::quiet_NaN()},
        {"", std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt},
        {"YES", std::nullopt, std::nullopt},
    };
    QTemporaryDir dir;
    Defaults d(dir.filePath("prefs.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        d.setString("Key", c.text);
        EXPECT_EQ(d.integerForKey("Key"), c.integer);
        const auto real = d.doubleForKey("Key");
        // NaN never equals itself, so it is checked with isnan.
        if (c.real && std::isnan(*c.real))
            EXPECT_TRUE(real && std::isnan(*real));
        else
            EXPECT_EQ(real, c.real);
    }
}

TEST(Defaults, HandEditedAndBrokenFilesDoNotCrash) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file holds a plain number, a comma list, a @Variant blob cut short, an unclosed
    // @ByteArray and a line of raw bytes.
    file.write(
        "[General]\n"
        "SkipMergeOptions=1\n"
        "WindowTopLeftImageSelection=100, 200\n"
        "AlignmentSettingsV3=@Variant(\\0\\0\\0\\x7f\\xff)\n"
        "LastSettingsParamForMethod3=@ByteArray(abc\n"
        "\x01\x02\xff garbage line\n");
    file.close();
    Defaults d(path);
    EXPECT_EQ(d.integerForKey("SkipMergeOptions"), 1);
    // The comma list reads as an array of strings, not of numbers.
    EXPECT_EQ(d.arrayForKey("WindowTopLeftImageSelection"),
              (QVariantList{QStringLiteral("100"), QStringLiteral("200")}));
    // The broken blobs read as absent instead of crashing the reader.
    EXPECT_EQ(d.dictionaryForKey("AlignmentSettingsV3"), std::nullopt);
    EXPECT_EQ(d.dataForKey("LastSettingsParamForMethod3", 240), std::nullopt);
}

TEST(Defaults, SetObjectStoresEachKindUnderItsSetter) {
    QTemporaryDir dir;
    Defaults d(dir.filePath("prefs.ini"));
    // true is stored as an integer and reads back as 1.
    EXPECT_TRUE(d.setObject("Bool", true));
    EXPECT_TRUE(d.setObject("Float", QVariant(0.3f)));
    EXPECT_TRUE(d.setObject("List", QStringList{"a", "b"}));
    EXPECT_TRUE(d.setObject("Map", QVariantMap{{"k", 2}}));
    EXPECT_EQ(d.integerForKey("Bool"), 1);
    EXPECT_EQ(d.floatForKey("Float"), 0.3f);
    EXPECT_EQ(d.arrayForKey("List"), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d.dictionaryForKey("Map"), (QVariantMap{{"k", 2}}));
    // A date matches no setter kind, so setObject returns false and stores nothing.
    EXPECT_FALSE(d.setObject("Date", QDate(2020, 1, 1)));
    EXPECT_FALSE(d.contains("Date"));
}

TEST(Defaults, WritersOnSeveralThreadsAllLand) {
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.ini");
    Defaults d(path);
    std::vector<std::thread> threads;
    // Four threads each write 50 keys of their own, 200 in all, and read each one back at once.
    // After the joins, a fresh store over the synchronized file must hold every key.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 50; ++i) {
                d.setInteger(QStringLiteral("T%1_%2").arg(t).arg(i), i);
                EXPECT_EQ(d.integerForKey(QStringLiteral("T%1_%2").arg(t).arg(i)), i);
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(d.synchronize());
    Defaults next(defaultsFileCopy(path, dir));
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(next.integerForKey(QStringLiteral("T%1_%2").arg(t).arg(i)), i);
}

TEST(Defaults, SynchronizeReportsAnUnwritableFile) {
    // A folder under /proc cannot be created, so synchronize must report failure.
    Defaults d("/proc/lumivex-no-such-folder/prefs.ini");
    d.setInteger("Key", 1);
    EXPECT_FALSE(d.synchronize());
}

TEST(Defaults, StandardStoreLivesInTheUserConfigFolder) {
    // Test mode moves the standard locations to a test folder, so the user's real configuration is
    // left alone.
    QStandardPaths::setTestModeEnabled(true);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString name = Defaults::standard().fileName();
    EXPECT_TRUE(name.startsWith(config)) << name.toStdString();
    // The file sits in an organisation folder under the generic config location and is named after
    // the application.
    EXPECT_TRUE(name.endsWith("/Lumivex/Lumivex Aurel VK.ini")) << name.toStdString();
}

}  // namespace
