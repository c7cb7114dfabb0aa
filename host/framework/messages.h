#pragma once
// TMessages: a screen's message table, entries "KEY|text", looked up by key at the moment of showing.

#include <QObject>
#include <QString>
#include <QStringList>

#include <stdexcept>

class QWidget;

namespace erp::framework {

// A lookup of a key that neither the screen's table nor the host holds: a programming error, shown by
// the dispatch point like any other error (what() names the key and the table).
class MessageKeyError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class TMessages : public QObject {
    Q_OBJECT
public:
    explicit TMessages(QObject* parent = nullptr, const QStringList& entries = {});

    // Replaces the whole table (a screen's table takes the place of its base screen's). Each entry is the
    // key, a "|" and the text (the text may itself contain "|"). Throws std::invalid_argument for an entry
    // without "|", with an empty key or with a key given twice; the table is then unchanged.
    void setItems(const QStringList& entries);
    const QStringList& items() const;

    bool contains(const QString& key) const;
    // The table's text for the key; otherwise the host's text (host().hostMessage); otherwise throws
    // MessageKeyError. Keys compare exactly.
    QString Msg(const QString& key) const;
    // Msg with each "%s" replaced in turn by the next argument.
    QString Msg(const QString& key, const QStringList& args) const;

private:
    QStringList entries_;
    QStringList keys_;  // parallel to entries_
    QStringList texts_;
};

// A check that failed: moves the focus to the control to correct, then shows the table's text for the key
// through MensErro with its abort flag set, so it never returns.
[[noreturn]] void rejectField(const TMessages& messages, QWidget* control, const char* key);

// The texts the host supplies to every table: "Filial" -> "Código", "Filial_Cad" -> "Nome da Filial";
// a null QString for any other key. Both hosts (desktop and scripted) answer hostMessage with it.
QString standardHostMessage(const QString& key);

}  // namespace erp::framework
