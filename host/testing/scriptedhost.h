#pragma once
// ScriptedHost: the host services for screen tests. It records what screens ask of the host (messages,
// errors, busy show/hide, cursor, focus moves, list searches, screens shown, modal dialogs), answers
// questions and list searches from queues, and fails the running test loudly when a question or a list
// search arrives with nothing queued. Installs itself on construction and puts the previous host back on
// destruction.

#include "host/framework/hostservices.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace erp::testing {

using erp::framework::MsgButtons;
using erp::framework::MsgResult;
using erp::framework::MsgType;

class ScriptedHost : public erp::framework::HostServices {
public:
    ScriptedHost();
    ~ScriptedHost() override;
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // --- settings the screens read ---
    void setOperator(const QString& code);          // default "OP01"
    void setServer(const QString& host, int port);  // default 127.0.0.1:8080
    void setMainForm(QWidget* form);                // default none

    // --- dialogs ---
    struct Message {
        QString text;
        MsgType type;
        MsgButtons buttons;
        MsgResult answer;
    };
    // Answers for the next questions (Yes/No dialogs), in order. An OK-only dialog needs no answer.
    void answer(MsgResult result);
    std::vector<Message> messages;  // every message dialog, in order
    QStringList errors;             // every showError text, in order
    QStringList messageTexts() const;

    // --- busy animation ---
    struct BusyEvent {
        bool show;
        int kind;   // of the show; for a hide the kind of the show it closes (0 if unbalanced)
        int depth;  // nesting depth after the event
    };
    std::vector<BusyEvent> busyEvents;
    int busyDepth() const;
    std::vector<int> busyKindsShown() const;
    QWidget* lastBusyForm = nullptr;

    // --- cursor and focus ---
    std::vector<Qt::CursorShape> cursorChanges;
    std::vector<QPointer<QWidget>> focusMoves;
    QStringList focusNames() const;  // objectName of each focus move target ("" once deleted)
    QString lastFocusName() const;

    // --- list search ---
    struct ListSearchCall {
        QString keyField;
        QString titles;
        bool flag;
        QString selectionBefore;
        QStringList keysOffered;  // the key field's values in the source's current view
    };
    // The next list search checks exactly these keys (each must be offered; the selection becomes them
    // joined by ","). cancelListSearch: the next one is cancelled.
    void pickInListSearch(const QStringList& keys);
    void cancelListSearch();
    std::vector<ListSearchCall> listSearches;

    // --- screens and modal dialogs ---
    std::vector<QPointer<QWidget>> screensShown;
    // What to do with the next modal dialog while it runs (find its controls, click, close it). Without
    // one queued, a modal dialog fails the test and returns Rejected without being shown.
    void onModal(std::function<void(QDialog& dialog)> script);
    int modalRuns = 0;

    // --- file names asked for ---
    struct SaveRequest {
        QString caption;
        QString suggestedName;
        QString filter;
    };
    // The answer to the next file-name request (empty: cancelled). A request with nothing queued fails
    // the test and is cancelled.
    void saveAs(const QString& path);
    std::vector<SaveRequest> saveRequests;

    // --- HostServices ---
    QString operatorCode() override;
    QString serverHost() override;
    int serverPort() override;
    QWidget* mainForm() override;
    void showBusy(QWidget* form, int kind) override;
    void hideBusy() override;
    MsgResult messageDialog(const QString& text, MsgType type, MsgButtons buttons) override;
    void showError(const QString& text) override;
    bool listSearch(erp::data::DataSource* source, const QString& keyField, const QString& titles, bool flag,
                    QString& selection) override;
    void setScreenCursor(Qt::CursorShape shape) override;
    Qt::CursorShape screenCursor() override;
    QString hostMessage(const QString& key) override;
    void setFocus(QWidget* widget) override;
    void showScreen(QWidget* screen) override;
    int execModal(QDialog& dialog) override;
    QString saveFileName(const QString& caption, const QString& suggestedName, const QString& filter) override;

private:
    erp::framework::HostServices* previous_;
    QString operator_ = QStringLiteral("OP01");
    QString host_ = QStringLiteral("127.0.0.1");
    int port_ = 8080;
    QPointer<QWidget> mainForm_;
    std::deque<MsgResult> answers_;
    std::vector<int> openKinds_;
    Qt::CursorShape cursor_ = Qt::ArrowCursor;
    std::deque<std::optional<QStringList>> picks_;  // nullopt = cancel
    std::deque<std::function<void(QDialog&)>> modalScripts_;
    std::deque<QString> saveAnswers_;
};

}  // namespace erp::testing
