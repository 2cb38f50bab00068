/*
 * Tests the workspace layer that opens web addresses, files and desktop entries without launching
 * anything. Each WorkspaceTest installs a ScopedHandler that records every WorkspaceRequest and
 * reports success, so the tests check which requests reach the handler and with what kind, path,
 * application and arguments. Desktop-entry tests also split Exec lines by their quoting rules and
 * expand field codes into one path argument. They scan two temporary application folders set
 * through setApplicationFolders, and the previous folders are restored on tear-down.
 */
#include "platform/workspace.h"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using platform::Workspace;
using platform::WorkspaceRequest;
using Kind = WorkspaceRequest::Kind;

class WorkspaceTest : public lvtest::TempDirTest {
  protected:
    std::vector<WorkspaceRequest> opened;
    // Being a member, the handler is installed for each test and removed with the fixture;
    // returning true makes every forwarded request count as opened.
    Workspace::ScopedHandler handler{[this](const WorkspaceRequest& r) {
        opened.push_back(r);
        return true;
    }};
};

TEST_F(WorkspaceTest, OnlyWebAddressesGoToTheBrowser) {
    // Only the two web addresses with a host are forwarded; a file address, a javascript address,
    // an address with no host and plain text are all refused.
    struct Case {
        const char* url;
        bool opened;
    } const cases[] = {
        {"http://lumivex.example/support", true},
        {"https://lumivex.example/tutorials?x=1", true},
        {"file:///etc/hostname", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Cleared per case so the size check counts only this case's request; a refused address
        // must not reach the handler at all.
        opened.clear();
        EXPECT_EQ(Workspace::openUrl(QUrl(QString::fromUtf8(c.url))), c.opened);
        ASSERT_EQ(opened.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(opened[0].kind, Kind::WebAddress);
            EXPECT_EQ(opened[0].url, QUrl(QString::fromUtf8(c.url)));
        }
    }
}

TEST_F(WorkspaceTest, FilesAreOpenedAsAbsolutePathsAndOnlyWhenTheyExist) {
    // The file name holds shell characters, and the expectations below require it to be passed on
    // as one unchanged path.
    std::ofstream(dir_ / "photo; rm -rf ~.jpg") << "x";
    const QString file = QString::fromStdString(path("photo; rm -rf ~.jpg"));
    EXPECT_TRUE(Workspace::openFile(file));
    EXPECT_TRUE(Workspace::openFile(file, "viewer"));
    EXPECT_FALSE(Workspace::openFile(QString::fromStdString(path("missing.jpg"))));
    // A folder is refused like a missing file, and so is an empty application name; none of these
    // three reach the handler, which is why only two requests are recorded.
    EXPECT_FALSE(Workspace::openFile(QString::fromStdString(dir_.string())));
    EXPECT_FALSE(Workspace::openFile(file, ""));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].kind, Kind::File);
    EXPECT_EQ(opened[0].path, file);
    EXPECT_EQ(opened[1].kind, Kind::FileWithApplication);
    EXPECT_EQ(opened[1].path, file);
    EXPECT_EQ(opened[1].application, "viewer");
}

TEST(Workspace, AScopedHandlerRestoresThePreviousOne) {
    int outer = 0, inner = 0;
    // Each handler counts its call with a comma expression and then returns its answer; the inner
    // one returns false, and openUrl reports that answer.
    Workspace::ScopedHandler first([&](const WorkspaceRequest&) { return ++outer, true; });
    {
        Workspace::ScopedHandler second([&](const WorkspaceRequest&) { return ++inner, false; });
        EXPECT_FALSE(Workspace::openUrl(QUrl("https://lumivex.example")));
    }
    // Once the inner scope ends the outer handler is back, so this call is counted by outer and
    // succeeds.
    EXPECT_TRUE(Workspace::openUrl(QUrl("https://lumivex.example")));
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
}

TEST(DesktopEntries, CommandsSplitByTheQuotingRules) {
    struct Case {
        const char* name;
        const char* exec;
        QStringList args;  // empty: refused
    };
    // Double quotes group blanks. Inside them a backslash escapes only quote, dollar, backtick and
    // backslash, so \n stays two characters; outside them it escapes the next character. Shell
    // characters stay plain text. An open quote, a trailing backslash, an empty program or a blank
    // line is refused.
    const Case cases[] = {
        {"plain", "viewer --new %f", {"viewer", "--new", "%f"}},
        {"runs of blanks", "  viewer \t  %U  ", {"viewer", "%U"}},
        {"quoted blank", R"("/opt/My Viewer/bin/view" %f)", {"/opt/My Viewer/bin/view", "%f"}},
        {"escapes inside quotes",
         R"(viewer "a \"b\" \$HOME \`x\` \\ \n")",
         {"viewer", R"(a "b" $HOME `x` \ \n)"}},
        {"escaped blank", R"(/opt/My\ Viewer/view %f)", {"/opt/My Viewer/view", "%f"}},
        {"empty quoted argument", R"(viewer "" %f)", {"viewer", "", "%f"}},
        {"quotes joined to text", R"(viewer --title="a b"c)", {"viewer", "--title=a bc"}},
        {"shell characters stay text",
         "viewer ; rm -rf ~ | $(id)",
         {"viewer", ";", "rm", "-rf", "~", "|", "$(id)"}},
        {"unterminated quote", R"(viewer "a %f)", {}},
        {"trailing backslash", R"(viewer a\)", {}},
        {"no program", R"("" %f)", {}},
        {"empty", "   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ok starts as the opposite of the expected outcome, so the check below fails unless
        // splitDesktopCommand writes it.
        bool ok = c.args.isEmpty();
        EXPECT_EQ(Workspace::splitDesktopCommand(QString::fromUtf8(c.exec), &ok), c.args);
        EXPECT_EQ(ok, !c.args.isEmpty());
    }
}

TEST(DesktopEntries, FieldCodesBecomeThePathAsOneArgument) {
    // The path holds blanks, quotes, a semicolon and a literal %f, and every expected result keeps
    // it as one argument with the %f inside it untouched.
    const QString file = "/photos/a b; 'c' %f -x.tif";
    struct Case {
        const char* name;
        QStringList command;
        QStringList args;
    };
    // %f, %F, %u and %U become the path; whole-argument %i and %c are removed, and %k inside an
    // argument leaves --k=; %% becomes a percent sign; with no file code the path is appended
    // last.
    const Case cases[] = {
        {"%f", {"viewer", "%f"}, {"viewer", file}},
        {"%F and %U as whole arguments", {"viewer", "%F", "%U"}, {"viewer", file, file}},
        {"%u inside an argument", {"viewer", "--open=%u"}, {"viewer", "--open=" + file}},
        {"other codes dropped", {"viewer", "%i", "%c", "--k=%k", "%f"}, {"viewer", "--k=", file}},
        {"%% is a percent sign", {"viewer", "100%%", "%f"}, {"viewer", "100%", file}},
        {"no file code: the path goes last", {"viewer", "--new"}, {"viewer", "--new", file}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Workspace::commandForFile(c.command, file), c.args);
    }
}

class DesktopEntryFolders : public WorkspaceTest {
  protected:
    void SetUp() override {
        WorkspaceTest::SetUp();
        std::filesystem::create_directories(dir_ / "user");
        std::filesystem::create_directories(dir_ / "system");
        // User comes before system, and previous is kept so TearDown can put the old folders back.
        previous = Workspace::setApplicationFolders(
            {QString::fromStdString(path("user")), QString::fromStdString(path("system"))});
    }
    void TearDown() override {
        Workspace::setApplicationFolders(previous);
        WorkspaceTest::TearDown();
    }
    void entry(const char* folder, const char* name, const std::string& body) {
        std::ofstream(dir_ / folder / name) << body;
    }
    static std::string app(const char* name, const char* exec, const char* mime,
                           const char* extra = "") {
        // Every entry carries a comment line, a localised Name[de] and a second action group with
        // its own Exec, none of which may change the parsed name or command.
        return std::string("# comment\n[Desktop Entry]\nType=Application\nName=") + name +
               "\nName[de]=Anders\nExec=" + exec + "\nMimeType=" + mime + "\n" + extra +
               "[Desktop Action New]\nExec=other\n";
    }
    QStringList previous;
};

TEST_F(DesktopEntryFolders, ImageApplicationsAreListedInTheOrderFound) {
    entry("user", "zeta.desktop", app("Zeta", "sh %f", "image/tiff;"));
    entry("user", "shadowed.desktop", app("Mine", "sh %f", "image/jpeg;"));
    entry("system", "shadowed.desktop", app("Theirs", "sh %f", "image/jpeg;"));
    entry("system", "alpha.desktop", app("Alpha", "sh %U", "text/plain;image/jpeg"));
    entry("system", "hidden.desktop", app("Hidden", "sh %f", "image/jpeg;", "Hidden=true\n"));
    entry("system", "nodisplay.desktop",
          app("NoDisplay", "sh %f", "image/jpeg;", "NoDisplay=true\n"));
    entry("system", "missing.desktop", app("Missing", "/nonexistent/viewer %f", "image/jpeg;"));
    entry("system", "tryexec.desktop",
          app("TryExec", "sh %f", "image/jpeg;", "TryExec=/nonexistent/viewer\n"));
    entry("system", "quote.desktop", app("Quote", "\"sh %f", "image/jpeg;"));
    entry("system", "text.desktop", app("Text", "sh %f", "text/plain;"));
    entry("system", "link.desktop", "[Desktop Entry]\nType=Link\nURL=http://x\nName=Link\n");
    entry("system", "README", app("Readme", "sh %f", "image/jpeg;"));

    // Expected: user's shadowed.desktop hides the system copy of the same file name; Mine and Zeta
    // from the user folder come before Alpha from system; Alpha matches although its MimeType list
    // has no trailing semicolon. Hidden, NoDisplay, a program not found, a failing TryExec, an
    // unterminated quote, a text-only type, a Link entry and a file without the .desktop suffix
    // are left out.
    QStringList names, files;
    for (const platform::DesktopEntry& e :
         Workspace::applicationsForMimeTypes({"image/tiff", "image/jpeg"})) {
        names << e.name;
        files << e.fileName;
    }
    EXPECT_EQ(names, (QStringList{"Mine", "Zeta", "Alpha"}));
    EXPECT_EQ(files, (QStringList{"shadowed.desktop", "zeta.desktop", "alpha.desktop"}));
}

TEST_F(DesktopEntryFolders, OpeningWithAnEntryRunsItsCommandWithThePath) {
    // The Exec line quotes the program and an argument and holds %c, which is dropped to leave
    // --title=.
    entry("user", "viewer.desktop",
          app("Viewer", R"("/bin/sh" -c "exec true" --title=%c %f)", "image/jpeg;"));
    // The file name starts with a dash and holds a blank and %f, yet must arrive as one final
    // argument.
    std::ofstream(dir_ / "-a b %f.jpg") << "x";
    const QString file = QString::fromStdString(path("-a b %f.jpg"));
    const QString entryPath = QString::fromStdString(path("user/viewer.desktop"));
    EXPECT_TRUE(Workspace::openFileWithDesktopEntry(file, entryPath));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].kind, Kind::FileWithDesktopEntry);
    EXPECT_EQ(opened[0].application, entryPath);
    EXPECT_EQ(opened[0].arguments, (QStringList{"/bin/sh", "-c", "exec true", "--title=", file}));

    // A missing file or a missing entry is refused without a request, so the count stays at one.
    EXPECT_FALSE(
        Workspace::openFileWithDesktopEntry(QString::fromStdString(path("none.jpg")), entryPath));
    EXPECT_FALSE(
        Workspace::openFileWithDesktopEntry(file, QString::fromStdString(path("user/no.desktop"))));
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
