// SelectionWindow: the step-1 window. It holds the widgets and shows its controller's state in
// updateControls(); the controller keeps the list and does the work.
#pragma once

#include <QPoint>
#include <QWidget>

class ImageSelectionController;
class LVATabView;
class QLabel;
class QMenuBar;
class QPushButton;
class BoxView;

namespace platform {
class Defaults;
}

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

    /// Puts bar at the top of the window, above its panels; the window takes it over. A Linux
    /// window carries its own menu bar, so each step-1 window gets one.
    void setMenuBar(QMenuBar* bar);
    /// Enables the Preferences button: there is a preferences window to open.
    void setPreferencesAvailable(bool available);

    ImageSelectionController& controller() const { return m_controller; }
    QWidget* sourceBox() const { return m_boxSourcePhotos; }
    QPushButton* browseButton() const { return m_btnBrowse; }
    QPushButton* restartButton() const { return m_btnRestart; }
    QPushButton* nextButton() const { return m_btnNext; }
    QPushButton* recommendationsButton() const { return m_btnRecommendations; }
    QLabel* refreshLabel() const { return m_txtRefresh; }
    LVATabView* tabs() const { return m_tabRightSide; }

  signals:
    /// The user asked for the preferences window.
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
    void applyDarkStyle();
    void removeCurrentList();

    ImageSelectionController& m_controller;
    platform::Defaults& m_defaults;
    BoxView* m_boxLeftSide = nullptr;
    LVATabView* m_tabRightSide = nullptr;
    QWidget* m_boxSourcePhotos = nullptr;
    BoxView* m_boxHelpExcludeFromMerge = nullptr;
    QLabel* m_lblHelpExposureCheck = nullptr;
    QLabel* m_lblInvitation = nullptr;
    QLabel* m_txtRefresh = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QPushButton* m_btnRestart = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnRecommendations = nullptr;
    int m_yInitBoxHelpExcludeFromMerge = 0;
    bool m_closingByProgram = false;
};
