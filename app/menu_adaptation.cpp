// Launch adapts the application menu by inserting the edition's suffix after the product name
// in every item. A bar whose application menu already carries the suffix (and items that
// already name the edition) would come out as "Lumivex Aurel VK VK", so an occurrence already
// followed by the suffix is left alone; that also makes the adaptation safe to run on every
// new window's bar.
#include "app/menu_adaptation.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

const QString kProduct = QStringLiteral("Lumivex Aurel");
const QString kSuffix = QStringLiteral(" VK");

// A title as shown, without the '&' that marks a mnemonic ("&&" stands for one '&').
QString plainTitle(const QString& title) {
    QString plain;
    plain.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == u'&' && i + 1 < title.size()) ++i;
        plain += title[i];
    }
    return plain;
}

QMenu* topLevelMenu(QMenuBar* bar, const QString& title) {
    for (QAction* action : bar->actions()) {
        if (action->menu() && plainTitle(action->text()) == title) return action->menu();
    }
    return nullptr;
}

}  // namespace

QString realEstateMenuTitle(const QString& title) {
    QString adapted;
    qsizetype from = 0;
    qsizetype at = title.indexOf(kProduct);
    while (at >= 0) {
        const qsizetype end = at + kProduct.size();
        adapted += title.mid(from, end - from);
        if (title.mid(end, kSuffix.size()) != kSuffix) adapted += kSuffix;
        from = end;
        at = title.indexOf(kProduct, from);
    }
    adapted += title.mid(from);
    return adapted;
}

void adaptMenuBarForRealEstate(QMenuBar* bar) {
    if (!bar) return;
    if (QMenu* help = topLevelMenu(bar, QStringLiteral("Help"))) {
        for (QAction* item : help->actions()) {
            if (plainTitle(item->text()) == QLatin1String("User Manual")) {
                help->removeAction(item);
                break;
            }
        }
    }
    QMenu* application = topLevelMenu(bar, kProduct + kSuffix);
    if (!application) application = topLevelMenu(bar, kProduct);
    if (!application) return;
    for (QAction* item : application->actions()) {
        if (!item->isSeparator()) item->setText(realEstateMenuTitle(item->text()));
    }
}
