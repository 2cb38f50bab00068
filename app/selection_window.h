// SelectionWindow: the step-1 window. It holds the widgets and shows its controller's state in
// updateControls(); the controller keeps the list and does the work. The left-hand panel links
// to the help pages, shown in the window's help panel, and to the tutorials on the web.
#pragma once

#include <array>

#include <QPoint>
#include <QString>
#include <QWidget>

class ImageSelectionController;
class LVATabView;
class QAbstractButton;
class QLabel;
class QMenuBar;
class QPushButton;
class QVBoxLayout;
class BoxView;

namespace platform {
class Defaults;
class HtmlView;
class MoviePanel;
}  // namespace platform

class SelectionWindow : public QWidget {
    Q_OBJECT

  public:
    /// Where the frame's top-left corner is stored when the user closes the window.
    static constexpr char kPositionKey[] = "WindowTopLeftImageSelection";

    /// The window of controller, placed at the stored position (see initialTopLeft).
    /// controller and defaults must outlive the window.
    SelectionWindow(ImageSelectionController& controller, platform::Defaults& defaults,
                    QWidget* parent = nullptr);

    /// The frame's top-left corner to open at: the stored one when it lies on a screen, else
    /// 50 right of and 50 below the top-left corner of the primary screen's available area.
    static QPoint initialTopLeft(const platform::Defaults& defaults);

    /// Shows the controller's state: tabs, titles, buttons, Return's button, the status line.
    void updateControls();
    /// Closes the window without storing its place (the program closing it, not the user).
    void closeByProgram();

    /// Draws the list again in its box (the views drawn before are removed first).
    void drawSourceList();

    // ----- The left-hand panel, the help and video panels

    /// The topics of the left-hand panel, in its order; each has a link and an information
    /// button.
    enum class HelpTopic {
        BracketedPhotos,
        SinglePhoto,
        Equipment,
        TakingExposures,
        RawOrJpeg,
        CheckList,
        VideoTutorials,
    };
    static constexpr int kHelpTopicCount = 7;
    /// The folder of the help pages among the resources.
    static constexpr char kHelpFolder[] = "help_VK";
    /// The strings-table keys of the tutorials web page (opened in the browser) and of the
    /// tutorial movie (played in the video panel).
    static constexpr char kVideoTutorialsKey[] = "VideoTutorialsURL";
    static constexpr char kTutorialVideoKey[] = "TutorialVideoURL";
    /// Where a panel's frame goes against the window's: its right edge this far right of the
    /// window's right edge, its top this far below the window's top.
    static constexpr int kPanelOffset = 30;

    /// The page name (type "html", in kHelpFolder) of topic; empty for VideoTutorials.
    static QString helpPageName(HelpTopic topic);

    /// The action of a topic's link and information button: the topic's page in the help
    /// panel, titled with sender's title, made key and front (placed beside the window the
    /// first time); nothing when the page is missing or sender is no topic's control. The
    /// Video Tutorials controls open the tutorials web page in the browser instead (an alert
    /// gives its address when no browser takes it).
    void clickHelp(QAbstractButton* sender);
    /// Plays the tutorial movie in the video panel, titled with sender's title, once the
    /// player has it; an address the player cannot open is logged and nothing shows.
    void clickVideo(QAbstractButton* sender);
    /// The Preferences button's action: emits preferencesRequested.
    void setPreferences();
    /// Enables the Preferences button (off until the application can show preferences).
    void setPreferencesAvailable(bool available);

    QAbstractButton* helpLink(HelpTopic topic) const { return m_btnLink[size_t(topic)]; }
    QAbstractButton* helpInfoButton(HelpTopic topic) const { return m_btnHelp[size_t(topic)]; }
    QPushButton* preferencesButton() const { return m_btnPreferences; }
    QLabel* internetLabel() const { return m_lblInternet; }
    BoxView* leftSideBox() const { return m_boxLeftSide; }
    QWidget* helpPanel() const { return m_panelHelp; }
    platform::HtmlView* helpView() const { return m_htmlView; }
    /// Null until the first clickVideo.
    platform::MoviePanel* videoPanel() const { return m_panelVideo; }

    /// Puts bar at the top of the window, above its panels; the window takes it over. A Linux
    /// window carries its own menu bar, so each step-1 window gets one.
    void setMenuBar(QMenuBar* bar);

    ImageSelectionController& controller() const { return m_controller; }
    QWidget* sourceBox() const { return m_boxSourcePhotos; }
    QPushButton* browseButton() const { return m_btnBrowse; }
    QPushButton* restartButton() const { return m_btnRestart; }
    QPushButton* nextButton() const { return m_btnNext; }
    QPushButton* recommendationsButton() const { return m_btnRecommendations; }
    QLabel* refreshLabel() const { return m_txtRefresh; }
    BoxView* recommendationsBox() const { return m_boxRecommendations; }
    platform::HtmlView* reportView() const { return m_wbvReport; }
    LVATabView* tabs() const { return m_tabRightSide; }

  signals:
    /// The Preferences button was clicked.
    void preferencesRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildWidgets();
    void buildLeftSide();
    QWidget* buildStartTab();
    QWidget* buildListTab();
    QVBoxLayout* buildReportSide(QWidget* list);
    void applyDarkStyle();
    void styleLeftSide();
    void removeCurrentList();
    /// Places panel with its frame kPanelOffset right of the window's right edge and below
    /// its top.
    void placePanel(QWidget* panel) const;
    /// The window is closing: its panels close with it and the movie is let go.
    void windowWillClose();

    ImageSelectionController& m_controller;
    platform::Defaults& m_defaults;
    BoxView* m_boxLeftSide = nullptr;
    LVATabView* m_tabRightSide = nullptr;
    QWidget* m_boxSourcePhotos = nullptr;
    BoxView* m_boxHelpExcludeFromMerge = nullptr;
    BoxView* m_boxRecommendations = nullptr;
    platform::HtmlView* m_wbvReport = nullptr;
    QWidget* m_sideStretch = nullptr;
    QLabel* m_lblHelpExposureCheck = nullptr;
    QLabel* m_lblInvitation = nullptr;
    QLabel* m_txtRefresh = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QPushButton* m_btnRestart = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnRecommendations = nullptr;
    std::array<QAbstractButton*, kHelpTopicCount> m_btnLink{};
    std::array<QAbstractButton*, kHelpTopicCount> m_btnHelp{};
    QLabel* m_lblInternet = nullptr;
    QPushButton* m_btnPreferences = nullptr;
    QWidget* m_panelHelp = nullptr;
    platform::HtmlView* m_htmlView = nullptr;
    platform::MoviePanel* m_panelVideo = nullptr;
    bool m_helpPanelPlaced = false;
    int m_yInitBoxHelpExcludeFromMerge = 0;
    bool m_closingByProgram = false;
};
