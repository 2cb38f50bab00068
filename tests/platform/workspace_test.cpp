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
    Workspace::ScopedHandler handler{[this](const WorkspaceRequest& r) {
        opened.push_back(r);
        return true;
    }};
};

TEST_F(WorkspaceTest, OnlyWebAddressesGoToTheBrowser) {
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
    std::ofstream(dir_ / "photo; rm -rf ~.jpg") << "x";
    const QString file = QString::fromStdString(path("photo; rm -rf ~.jpg"));
    EXPECT_TRUE(Workspace::openFile(file));
    EXPECT_TRUE(Workspace::openFile(file, "viewer"));
    EXPECT_FALSE(Workspace::openFile(QString::fromStdString(path("missing.jpg"))));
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
    Workspace::ScopedHandler first([&](const WorkspaceRequest&) { return ++outer, true; });
    {
        Workspace::ScopedHandler second([&](const WorkspaceRequest&) { return ++inner, false; });
        EXPECT_FALSE(Workspace::openUrl(QUrl("https://lumivex.example")));
    }
    EXPECT_TRUE(Workspace::openUrl(QUrl("https://lumivex.example")));
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
}

}  // namespace
