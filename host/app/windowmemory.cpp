#include "host/app/windowmemory.h"

#include "host/app/appsettings.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMdiSubWindow>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QWidget>

#include <algorithm>

namespace erp::app {

namespace {

QString key(const QWidget& screen, const QObject& control) {
    return QStringLiteral("screens/%1/%2").arg(screen.objectName(), control.objectName());
}

// The screen's own controls that keep a layout: named splitters and the column headers of named lists.
template <class Visit>
void forEachLayout(QWidget& screen, Visit visit) {
    for (auto* splitter : screen.findChildren<QSplitter*>())
        if (!splitter->objectName().isEmpty())
            visit(
                key(screen, *splitter), [splitter] { return splitter->saveState(); },
                [splitter](const QByteArray& state) { splitter->restoreState(state); });
    for (auto* list : screen.findChildren<QTableView*>())
        if (!list->objectName().isEmpty()) {
            QHeaderView* header = list->horizontalHeader();
            visit(
                key(screen, *list), [header] { return header->saveState(); },
                [header](const QByteArray& state) {
                    header->restoreState(state);
                    header->setSortIndicatorShown(false);  // widths and order come back, a sort does not
                });
        }
}

bool isScreen(const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget && qobject_cast<QMdiSubWindow*>(widget->parentWidget()) && !widget->objectName().isEmpty();
}

}  // namespace

QRect keptOnScreen(const QRect& wanted, const QRect& available) {
    const int width = std::min(wanted.width(), available.width());
    const int height = std::min(wanted.height(), available.height());
    const int left = std::clamp(wanted.left(), available.left(), available.left() + available.width() - width);
    const int top = std::clamp(wanted.top(), available.top(), available.top() + available.height() - height);
    return QRect(left, top, width, height);
}

void restoreWindowGeometry(QWidget& window, const AppSettings& settings) {
    const QRect saved = settings.windowGeometry();
    if (saved.isValid())
        window.setGeometry(saved);
    keepWindowOnScreen(window);
}

void keepWindowOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame around the client area (nothing before the window is first shown).
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    const QRect fitted = keptOnScreen(frame, screen->availableGeometry());
    if (fitted != frame)
        window.setGeometry(fitted.marginsRemoved(margins));
}

void saveWindowGeometry(const QWidget& window, AppSettings& settings) {
    settings.setWindowGeometry(window.geometry());
}

ScreenLayoutMemory::ScreenLayoutMemory(AppSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {
    qApp->installEventFilter(this);
}

bool ScreenLayoutMemory::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Close) && isScreen(watched)) {
        auto& screen = static_cast<QWidget&>(*watched);
        if (event->type() == QEvent::Close)
            save(screen);
        else if (!screen.property("erpLayoutRestored").toBool()) {
            screen.setProperty("erpLayoutRestored", true);
            restore(screen);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScreenLayoutMemory::restore(QWidget& screen) {
    forEachLayout(screen, [this](const QString& name, auto, auto apply) {
        if (const QByteArray state = settings_.layoutState(name); !state.isEmpty())
            apply(state);
    });
}

void ScreenLayoutMemory::save(QWidget& screen) {
    forEachLayout(screen, [this](const QString& name, auto read, auto) { settings_.setLayoutState(name, read()); });
}

}  // namespace erp::app
