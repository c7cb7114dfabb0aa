/*
 * Stands in for the real host during a screen test: calls from the screen are recorded in public
 * members, and those needing a decision take it from the front of a queue the test has filled.
 * Questions, list searches, modal dialogs and file names have separate queues, so order matters
 * only within one kind. When a queue is empty, a GoogleTest failure is added without stopping the
 * test, and the call returns a refusing answer so the screen can carry on. Answers therefore have
 * to be queued before the action that asks for them.
 */
#include "host/testing/scriptedhost.h"

#include "host/data/dataset.h"
#include "host/framework/messages.h"

#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace erp::testing {

using erp::framework::HostServices;

// The current host is read in the initialiser, before setHost replaces it; read afterwards, this
// object would become its own predecessor.
ScriptedHost::ScriptedHost() : previous_(erp::framework::currentHost()) {
    erp::framework::setHost(this);
}

ScriptedHost::~ScriptedHost() {
    // Restores only while this object is still current, so a host installed later is not
    // displaced. Nested hosts must be destroyed in reverse order, because previous_ is a plain
    // pointer.
    if (erp::framework::currentHost() == this)
        erp::framework::setHost(previous_);
}

void ScriptedHost::setOperator(const QString& code) {
    operator_ = code;
}

void ScriptedHost::setServer(const QString& host, int port) {
    host_ = host;
    port_ = port;
}

void ScriptedHost::setMainForm(QWidget* form) {
    mainForm_ = form;
}

void ScriptedHost::answer(MsgResult result) {
    answers_.push_back(result);
}

QStringList ScriptedHost::messageTexts() const {
    QStringList texts;
    for (const Message& message : messages)
        texts << message.text;
    return texts;
}

int ScriptedHost::busyDepth() const {
    return int(openKinds_.size());
}

std::vector<int> ScriptedHost::busyKindsShown() const {
    std::vector<int> kinds;
    for (const BusyEvent& event : busyEvents)
        if (event.show)
            kinds.push_back(event.kind);
    return kinds;
}

QStringList ScriptedHost::focusNames() const {
    QStringList names;
    // A null entry still yields an empty name, which keeps the names aligned with focusMoves by
    // index.
    for (const QPointer<QWidget>& widget : focusMoves)
        names << (widget ? widget->objectName() : QString());
    return names;
}

QString ScriptedHost::lastFocusName() const {
    // With no moves recorded the index is -1, for which value() returns an empty string.
    return focusNames().value(focusNames().size() - 1);
}

void ScriptedHost::pickInListSearch(const QStringList& keys) {
    picks_.emplace_back(keys);
}
void ScriptedHost::cancelListSearch() {
    // Not the same as queuing an empty key list, which accepts the search with an empty selection.
    picks_.emplace_back(std::nullopt);
}

void ScriptedHost::onModal(std::function<void(QDialog&)> script) {
    modalScripts_.push_back(std::move(script));
}

QString ScriptedHost::operatorCode() {
    return operator_;
}
QString ScriptedHost::serverHost() {
    return host_;
}
int ScriptedHost::serverPort() {
    return port_;
}
QWidget* ScriptedHost::mainForm() {
    return mainForm_;
}

void ScriptedHost::showBusy(QWidget* form, int kind) {
    lastBusyForm = form;
    openKinds_.push_back(kind);
    // The depth is taken after the push: a first show records 1, a show nested in it 2.
    busyEvents.push_back({true, kind, busyDepth()});
}

void ScriptedHost::hideBusy() {
    if (openKinds_.empty()) {
        ADD_FAILURE() << "busy animation hidden without a show";
        busyEvents.push_back({false, 0, 0});
        return;
    }
    // A hide closes the latest open show: after shows of kinds 1 and 2, the first hide records
    // kind 2 at depth 1, the second kind 1 at depth 0.
    const int kind = openKinds_.back();
    openKinds_.pop_back();
    busyEvents.push_back({false, kind, busyDepth()});
}

MsgResult ScriptedHost::messageDialog(const QString& text, MsgType type, MsgButtons buttons) {
    MsgResult result = MsgResult::Ok;
    // Other button sets take nothing from the queue, so the queued answers stay matched to the
    // questions.
    if (buttons == MsgButtons::YesNo) {
        if (answers_.empty()) {
            ADD_FAILURE() << "question with no answer queued: " << text.toStdString();
            result = MsgResult::No;  // the answer that lets nothing go on
        } else {
            result = answers_.front();
            answers_.pop_front();
        }
    }
    messages.push_back({text, type, buttons, result});
    return result;
}

void ScriptedHost::showError(const QString& text) {
    errors << text;
}

bool ScriptedHost::listSearch(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool flag,
                              QString& selection) {
    ListSearchCall call{keyField, titles, flag, selection, {}};
    erp::data::ClientDataSet* set = source ? source->dataSet() : nullptr;
    erp::data::Field* key = set ? set->findField(keyField) : nullptr;
    if (key && set->active())
        for (int position = 0; position < set->recordCount(); ++position) {
            // asString() takes no row, so the scope has to be alive while the key is read.
            erp::data::ClientDataSet::ReadRowScope scope(*set, set->viewRow(position));
            call.keysOffered << key->asString();
        }
    else
        ADD_FAILURE() << "list search over a source without data or without the field " << keyField.toStdString();
    // Recorded before the pick is examined, so cancelled and unanswered searches are listed too.
    listSearches.push_back(call);
    if (picks_.empty()) {
        ADD_FAILURE() << "list search with no pick queued";
        return false;
    }
    const std::optional<QStringList> pick = picks_.front();
    picks_.pop_front();
    if (!pick)
        return false;
    // A key that was not offered fails the test but stays in the selection; picks 10 and 12 give
    // "10,12".
    for (const QString& wanted : *pick)
        if (!call.keysOffered.contains(wanted))
            ADD_FAILURE() << "list search pick " << wanted.toStdString() << " is not among the rows offered";
    selection = pick->join(QLatin1Char(','));
    return true;
}

void ScriptedHost::setScreenCursor(Qt::CursorShape shape) {
    cursor_ = shape;
    cursorChanges.push_back(shape);
}

Qt::CursorShape ScriptedHost::screenCursor() {
    return cursor_;
}

QString ScriptedHost::hostMessage(const QString& key) {
    return erp::framework::standardHostMessage(key);
}

void ScriptedHost::setFocus(QWidget* widget) {
    focusMoves.emplace_back(widget);
    if (widget)
        widget->setFocus(Qt::OtherFocusReason);
}

void ScriptedHost::showScreen(QWidget* screen) {
    screensShown.emplace_back(screen);
    // The screen must not be null here, unlike the widget in setFocus.
    screen->showNormal();
    screen->raise();
}

int ScriptedHost::execModal(QDialog& dialog) {
    ++modalRuns;
    if (modalScripts_.empty()) {
        ADD_FAILURE() << "modal dialog " << dialog.objectName().toStdString() << " with no script queued";
        return QDialog::Rejected;
    }
    std::function<void(QDialog&)> script = std::move(modalScripts_.front());
    modalScripts_.pop_front();
    QPointer<QDialog> running(&dialog);
    // Scheduled before exec() because exec() blocks; the zero timer fires once the dialog's event
    // loop runs. With the dialog as context, the call is dropped if the dialog is destroyed first,
    // and the QPointer covers a script that deletes it.
    QTimer::singleShot(0, &dialog, [running, script] {
        script(*running);
        if (running && running->isVisible()) {
            ADD_FAILURE() << "modal script left " << running->objectName().toStdString() << " open";
            running->QDialog::done(QDialog::Rejected);  // past any close handler: the test must go on
        }
    });
    return dialog.exec();
}

void ScriptedHost::saveAs(const QString& path) {
    saveAnswers_.push_back(path);
}

QString ScriptedHost::saveFileName(const QString& caption, const QString& suggestedName, const QString& filter) {
    saveRequests.push_back({caption, suggestedName, filter});
    if (saveAnswers_.empty()) {
        ADD_FAILURE() << "file name asked with no answer queued: " << caption.toStdString();
        return {};
    }
    const QString path = saveAnswers_.front();
    saveAnswers_.pop_front();
    return path;
}

}  // namespace erp::testing
