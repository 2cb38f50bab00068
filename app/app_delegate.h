// AppDelegate: the application's own object. It prepares the application when launching has
// finished, opens the step-1 windows, answers the questions the application loop asks it,
// hands files opened from outside to the step-1 windows and opens the preferences window and
// the help material.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ImageSelectionController;
class QAction;
class QWidget;
class SelectionWindow;

namespace platform {
class Bundle;
class Defaults;
class SingleInstance;
}  // namespace platform

/// Lives for the whole process, on the GUI thread. Each step-1 window it opens (with its
/// controller) is kept until the delegate goes; every open one takes the files opened from
/// outside.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    /// Makes the preferences window (a top-level widget that the delegate then owns).
    using PreferencesCreator = std::function<QWidget*()>;
    /// How the application answers a request to terminate.
    enum class TerminateReply { Now, Cancel, Later };

    /// Answers the application's question on its last window at once: the application quits
    /// when its last window closes.
    /// @param defaults  the user-defaults store the step-1 windows use; must outlive the delegate.
    /// @param bundle    the strings table and resources (manual, support address); must outlive
    ///                  the delegate.
    AppDelegate(platform::Defaults& defaults, const platform::Bundle& bundle,
                QObject* parent = nullptr);
    /// The same on the application's defaults and bundle.
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    /// Set to 1 as the first launch step: the real-estate edition's menu titles.
    static bool isRealtorEdition();

    void applicationWillFinishLaunching() {}
    /// The launch steps, in order: the edition flag; the copy of the application icon; the
    /// menu adaptation (run on each step-1 window's bar from now on); a thread that does
    /// nothing; the first step-1 window.
    void applicationDidFinishLaunching();
    /// The body of the thread started at launch: returns at once.
    static void doNothing() {}

    /// Opens a new step-1 window with its own controller and menu bar, active and in front.
    SelectionWindow* showImageSelectionWindow();
    /// The "New Window" command.
    void clickNewWindow() { showImageSelectionWindow(); }
    /// The "Preferences..." command and the step-1 Preferences button.
    void clickPreferences() { showPreferences(); }
    /// Makes the preferences window through the creator on first use, then shows it (the same
    /// one every later time) in front; a window not shown opens centred on the window that
    /// asked (the active one, else the step-1 window active last), or on the screen. Nothing
    /// happens without a creator.
    void showPreferences();
    /// Moves window (its frame) to the centre of over's frame, or of the screen without a
    /// shown over, kept on the screen.
    static void placeCentred(QWidget* window, const QWidget* over);
    /// Installs the creator of the preferences window; until there is one, the "Preferences..."
    /// items and the step-1 Preferences buttons are disabled.
    void setPreferencesCreator(PreferencesCreator creator);
    bool preferencesAvailable() const { return bool(m_preferencesCreator); }
    /// The preferences window once made (null before, or after something deleted it).
    QWidget* preferencesWindow() const;

    /// Answers whether a menu item is enabled, when its menu is about to show. The items are
    /// told apart by their object names (window_menus.h). The online-help item is retitled
    /// "Contact Lumivex Support" in the real-estate edition; "Preferences..." needs a creator;
    /// every other item, "New Window" included, is enabled: each window carries its own bar,
    /// so a menu is only ever opened from a window that is active.
    bool validateMenuItem(QAction* item) const;

    static bool applicationShouldOpenUntitledFile() { return false; }
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    static TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
    void applicationWillTerminate() {}
    /// The "Quit" command: terminates at once, without asking.
    void terminate();

    /// Opening one file: answers yes; files arrive through applicationOpenFiles.
    bool applicationOpenFile(const QString&) { return true; }
    /// Files opened from outside: posts "draggedFilesToIcon" with the delegate as object and
    /// the paths, as they are, under "draggedFiles"; every open step-1 window adds them.
    void applicationOpenFiles(const QStringList& paths);
    /// A later start of the program handed over its photos (absolute paths, maybe none): a
    /// step-1 window is opened when none is open, the photos go to the open ones, and the
    /// front one is raised.
    void openRequestedByLaterStart(const QStringList& paths);
    /// Takes the later starts that instance hands over (openRequestedByLaterStart).
    void acceptOpenRequestsFrom(platform::SingleInstance& instance);

    /// Opens the manual (the resource of the localised name "LumivexAurelManual", type "pdf")
    /// in its default program; without that resource nothing happens.
    void showManual();
    /// Opens the support address (the strings table's "SupportURL") in the browser; without a
    /// browser an alert gives the address.
    void onlineHelp();
    /// Shows the application's name and version.
    void showAbout();

    /// The copy of the application icon, 128 x 128, that the progress window draws its band
    /// into; made at launch (null before).
    QImage* lvAppIconImageView();

    /// Every step-1 window opened so far, oldest first (closed ones too).
    std::vector<SelectionWindow*> selectionWindows() const;
    /// The step-1 windows open on the screen, oldest first.
    std::vector<SelectionWindow*> openSelectionWindows() const;
    /// The open step-1 window last active (the newest open one when none was); null when none
    /// is open.
    SelectionWindow* frontSelectionWindow() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct StepOne;

    platform::Defaults& m_defaults;
    const platform::Bundle& m_bundle;
    QImage m_lvAppIconImageView;
    PreferencesCreator m_preferencesCreator;
    QPointer<QWidget> m_prefCtrl;
    std::vector<std::unique_ptr<StepOne>> m_stepOne;
    QPointer<SelectionWindow> m_lastActive;
};
