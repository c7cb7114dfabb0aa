/*
 * Looks up message texts by key, first in its own "key|text" entries and then at the host, and
 * uses them to refuse a field's input.
 */
#include "host/framework/messages.h"

#include "host/framework/hostservices.h"

namespace erp::framework {

TMessages::TMessages(QObject* parent, const QStringList& entries) : QObject(parent) {
    setObjectName(QStringLiteral("msgPadrao"));
    setItems(entries);
}

void TMessages::setItems(const QStringList& entries) {
    // Filled aside and moved in at the end, so a bad entry throws with the old table intact.
    QStringList keys, texts;
    keys.reserve(entries.size());
    texts.reserve(entries.size());
    for (const QString& entry : entries) {
        // Only the first bar separates: "A|b|c" has the key "A" and the text "b|c". The text may
        // be empty, the key may not.
        const qsizetype bar = entry.indexOf(QLatin1Char('|'));
        if (bar <= 0)
            throw std::invalid_argument("Entrada de mensagem sem chave ou sem '|': " + entry.toStdString());
        const QString key = entry.left(bar);
        if (keys.contains(key))
            throw std::invalid_argument("Chave de mensagem repetida: " + key.toStdString());
        keys << key;
        texts << entry.mid(bar + 1);
    }
    entries_ = entries;
    keys_ = std::move(keys);
    texts_ = std::move(texts);
}

const QStringList& TMessages::items() const {
    return entries_;
}

bool TMessages::contains(const QString& key) const {
    return keys_.contains(key);
}

QString TMessages::Msg(const QString& key) const {
    const qsizetype at = keys_.indexOf(key);
    if (at >= 0)
        return texts_[at];
    QString text = host().hostMessage(key);
    // Null means the host has no such key; an empty text that is not null is returned as it is.
    if (text.isNull())
        throw MessageKeyError("Mensagem '" + key.toStdString() + "' não encontrada na tabela de mensagens de '" +
                              (parent() ? parent()->objectName() : objectName()).toStdString() + "'.");
    return text;
}

QString TMessages::Msg(const QString& key, const QStringList& args) const {
    const QString text = Msg(key);
    QString out;
    qsizetype from = 0;
    // One pass from left to right, so a "%s" inside an argument is not replaced. Surplus arguments
    // are ignored and surplus placeholders stay: "%s de %s" with "1" gives "1 de %s".
    for (const QString& arg : args) {
        const qsizetype at = text.indexOf(QLatin1String("%s"), from);
        if (at < 0)
            break;
        out += QStringView(text).mid(from, at - from);
        out += arg;
        from = at + 2;
    }
    out += QStringView(text).mid(from);
    return out;
}

QString standardHostMessage(const QString& key) {
    if (key == QLatin1String("Filial"))
        return QStringLiteral("Código");
    if (key == QLatin1String("Filial_Cad"))
        return QStringLiteral("Nome da Filial");
    // Null, not empty text, so that a lookup reports the key as not found.
    return {};
}

void rejectField(const TMessages& messages, QWidget* control, const char* key) {
    // Focus moves first because the next call ends in a throw.
    host().setFocus(control);
    MensErro(messages.Msg(QString::fromLatin1(key)), true);
    throw EAbort();  // not reached: MensErro aborts
}

}  // namespace erp::framework
