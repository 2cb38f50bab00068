// The progress window of full-resolution processing.
#pragma once

#include <QImage>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include "platform/notification_center.h"

class QLabel;
class QProgressBar;

/// The small window that shows what the full-resolution worker is doing: a fixed explanation,
/// a status line, a description of the stage and a bar, with the same progress drawn as a band
/// into the application's icon. It has no cancel control: it only reports.
///
/// Reports are the "progressReportUpdated" notifications (imaging/merge/progress_report.h),
/// posted on any thread by any sender; while observing, each one is shown on the GUI thread in
/// the order posted. Destroying the window stops observing and gives the application its
/// default icon back.
///
/// Threads: GUI thread (reports may be posted from any thread).
class ProgressLVA : public QWidget {
    Q_OBJECT

  public:
    /// The band drawn into the icon: its height in pixels, at the bottom of the icon.
    static constexpr int kIconBandHeight = 18;

    /// iconImage: the application's icon image that the reports draw into (the application
    /// delegate's copy, which outlives the window); nullptr makes the window keep its own copy
    /// of the default icon.
    explicit ProgressLVA(QImage* iconImage = nullptr, QWidget* parent = nullptr);
    ~ProgressLVA() override;

    /// Starts showing every "progressReportUpdated" notification, from any sender.
    void startObserving();
    /// Stops showing them; reports posted before and not yet shown are dropped.
    void stopObserving();
    bool isObserving() const { return m_token != 0; }

    /// Shows one report (the user info of a "progressReportUpdated" notification):
    /// "progressText" present: the status line shows it; "progressDescription": the
    /// description shows it ("none" keeps the one shown, absent empties it); "progressStatus"
    /// p, a finite number: above 0 a determinate bar (at p when p < 100, else at its last
    /// value), 0 or less an indeterminate bar, and the icon's band drawn white over the share
    /// done; absent or not a finite number, neither the bar nor the icon changes.
    void receiveProgressUpdateNotif(const QVariantMap& userInfo);

    /// Sets the status line to text and the bar and the icon from status as
    /// receiveProgressUpdateNotif does with "progressStatus". Nothing in the application calls it.
    void setProgress(const QString& text, const QVariant& status);
    /// Writes a test description of a job (keys "ProcessingMethod", "ImageCount",
    /// "NeedLoadFullRes", "InputIsRAW", "NeedNR", "NeedAlign", "NeedDeghost") into the two
    /// description fields. Nothing in the application calls it.
    void setDescription(const QVariantMap& dico);

    /// What the window shows, for tests and window-shot.
    QString statusLine() const;
    QString explanation() const;
    QString description() const;
    bool barIsIndeterminate() const;
    /// The bar's value in percent (kept while the bar is indeterminate).
    double barValue() const { return m_barValue; }
    /// The icon image as the last report left it.
    const QImage& iconImage() const { return *m_icon; }

  signals:
    /// A report was shown (after the window has been redrawn with it).
    void reportShown(const QVariantMap& userInfo);

  private:
    void showStatus(double percent);
    void drawIconBand(double percent);

    QProgressBar* progressBar = nullptr;
    QLabel* txtProgress = nullptr;
    QLabel* txtDescr1 = nullptr;
    QLabel* txtDescr2 = nullptr;

    double m_barValue = 1.0;
    QImage m_ownIcon;
    QImage* m_icon = nullptr;
    platform::NotificationCenter::Token m_token = 0;
};
