/*
 * Loads report definitions from JSON files, checks them, and finds them by code in a folder.
 * Reader walks the JSON once and stops at the first fault with a DefinitionError naming the file
 * and the key path. Loading checks what the file alone can show, such as sums that name a real
 * column; checkFields() comes later, when the field names of the report's data are known. The
 * folder functions go by file name, and loading insists that the code inside matches that name.
 */
#include "host/report/definition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace erp::report {

namespace {

// One value for the whole process, created on first use. Empty means that no folder has been set
// and definitionsFolder() looks for one.
QString& folderSetting() {
    static QString folder;
    return folder;
}

// Reads one definition file, turning every fault into a DefinitionError that names the file and the key.
class Reader {
public:
    explicit Reader(QString file) : file_(std::move(file)) {}

    // Being noreturn, this lets the readers below go on as if the value were good, and lets
    // choice() end without a return. `key` is the full path shown to the user, such as
    // "columns[2].width".
    [[noreturn]] void fail(const QString& key, const QString& what) const {
        throw DefinitionError(
            QStringLiteral("Definição de relatório '%1', chave '%2': %3").arg(file_, key, what).toStdString());
    }
    [[noreturn]] void failFile(const QString& what) const {
        throw DefinitionError(QStringLiteral("Definição de relatório '%1': %2").arg(file_, what).toStdString());
    }

    // `name` is looked up in the object, while `key` is its full path for the messages. A missing
    // optional key gives a null QString, which choice() and the group label take as "not given". A
    // JSON null is not the same as a missing key: it is refused as not being a text.
    QString text(const QJsonObject& object, const QString& name, const QString& key, bool required = true) const {
        const QJsonValue value = object.value(name);
        if (value.isUndefined() && !required)
            return {};
        if (value.isUndefined())
            fail(key, QStringLiteral("obrigatória e ausente."));
        if (!value.isString())
            fail(key, QStringLiteral("deve ser um texto."));
        return value.toString();
    }
    // A name of blanks alone is refused, but an accepted name is returned untrimmed, so spaces
    // around it count when fields are compared.
    QString field(const QJsonObject& object, const QString& name, const QString& key) const {
        const QString value = text(object, name, key);
        if (value.trimmed().isEmpty())
            fail(key, QStringLiteral("o nome do campo está vazio."));
        return value;
    }
    // Missing means false. Near misses such as 1 or "true" are refused, not converted.
    bool flag(const QJsonObject& object, const QString& name, const QString& key) const {
        const QJsonValue value = object.value(name);
        if (value.isUndefined())
            return false;
        if (!value.isBool())
            fail(key, QStringLiteral("deve ser true ou false."));
        return value.toBool();
    }
    QJsonArray array(const QJsonObject& object, const QString& name, const QString& key, bool required) const {
        const QJsonValue value = object.value(name);
        if (value.isUndefined() && !required)
            return {};
        // Reached with an undefined value only when the list is required, hence the two texts.
        if (!value.isArray())
            fail(key, value.isUndefined() ? QStringLiteral("obrigatória e ausente.")
                                          : QStringLiteral("deve ser uma lista."));
        return value.toArray();
    }
    QJsonObject object(const QJsonValue& value, const QString& key) const {
        if (!value.isObject())
            fail(key, QStringLiteral("deve ser um objeto."));
        return value.toObject();
    }
    // The list is optional and keeps the file's order and repeats. Faults point at the item: a
    // blank second entry of "total.sum" is reported as "total.sum[1]".
    QStringList fields(const QJsonObject& object, const QString& name, const QString& key) const {
        QStringList result;
        const QJsonArray list = array(object, name, key, false);
        for (qsizetype at = 0; at < list.size(); ++at) {
            const QString itemKey = QStringLiteral("%1[%2]").arg(key).arg(at);
            if (!list[at].isString() || list[at].toString().trimmed().isEmpty())
                fail(itemKey, QStringLiteral("deve ser o nome de um campo."));
            result << list[at].toString();
        }
        return result;
    }
    // The first pair is the default for a missing key, so the order of `choices` matters and the
    // list must not be empty. Words match exactly, case included: "Landscape" is refused with the
    // text listing "portrait" and "landscape".
    template <typename Choice>
    Choice choice(const QJsonObject& object, const QString& name, const QString& key,
                  const std::vector<std::pair<QString, Choice>>& choices) const {
        const QString value = text(object, name, key, false);
        if (value.isNull())
            return choices.front().second;
        QStringList allowed;
        for (const auto& [word, result] : choices) {
            if (value == word)
                return result;
            // Grows as candidates fail, so it is complete exactly when the loop ends without a
            // match.
            allowed << '"' + word + '"';
        }
        fail(key, QStringLiteral("valor \"%1\" inválido; use %2.").arg(value, allowed.join(QStringLiteral(", "))));
    }

    ReportColumn column(const QJsonValue& value, const QString& key) const {
        const QJsonObject item = object(value, key);
        ReportColumn column;
        column.field = field(item, QStringLiteral("field"), key + QStringLiteral(".field"));
        column.title = text(item, QStringLiteral("title"), key + QStringLiteral(".title"), false);
        const QJsonValue width = item.value(QStringLiteral("width"));
        if (!width.isUndefined()) {
            // The comparison with the truncated value rejects fractions: 12.5 differs from 12.
            // Then 0 and 201 fall outside the limits, while 1 and 200 pass. Without the key the
            // column keeps its default width.
            const double characters = width.toDouble(-1);
            if (!width.isDouble() || characters != static_cast<int>(characters) || characters < 1 || characters > 200)
                fail(key + QStringLiteral(".width"), QStringLiteral("deve ser um número inteiro de 1 a 200."));
            column.width = static_cast<int>(characters);
        }
        column.align = choice<Align>(item, QStringLiteral("align"), key + QStringLiteral(".align"),
                                     {{QStringLiteral("left"), Align::Left},
                                      {QStringLiteral("right"), Align::Right},
                                      {QStringLiteral("center"), Align::Center}});
        // The formats are fixed words, not patterns that get interpreted: "#,##0.00" is accepted
        // and "#,##0.000" is an error.
        column.format = choice<ValueFormat>(item, QStringLiteral("format"), key + QStringLiteral(".format"),
                                            {{QString(""), ValueFormat::AsIs},
                                             {QStringLiteral("#,##0.00"), ValueFormat::Money},
                                             {QStringLiteral("dd/MM/yyyy"), ValueFormat::Date}});
        // A table from a value in the data to the text that stands for it. Only texts are accepted
        // on the right-hand side, so a number has to be written in quotes.
        const QJsonValue values = item.value(QStringLiteral("values"));
        if (!values.isUndefined()) {
            const QJsonObject words = object(values, key + QStringLiteral(".values"));
            for (auto at = words.begin(); at != words.end(); ++at) {
                if (!at.value().isString())
                    fail(key + QStringLiteral(".values.") + at.key(), QStringLiteral("deve ser um texto."));
                column.values[at.key()] = at.value().toString();
            }
        }
        return column;
    }

    // The order matters in two places: the format version is checked before any other key, and the
    // columns are complete before groups and total, because checkSums() searches them.
    ReportDefinition read() const {
        QFile in(file_);
        if (!in.open(QIODevice::ReadOnly))
            failFile(QStringLiteral("não foi possível ler o arquivo (%1).").arg(in.errorString()));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(in.readAll(), &error);
        if (error.error != QJsonParseError::NoError)
            failFile(QStringLiteral("JSON inválido na posição %1 (%2).").arg(error.offset).arg(error.errorString()));
        if (!document.isObject())
            failFile(QStringLiteral("o conteúdo deve ser um objeto JSON."));
        const QJsonObject root = document.object();

        const QJsonValue format = root.value(QStringLiteral("format"));
        if (format.isUndefined())
            fail(QStringLiteral("format"), QStringLiteral("obrigatória e ausente (versão do formato, 1)."));
        if (format.toDouble() != 1)
            fail(QStringLiteral("format"),
                 QStringLiteral("versão %1 do formato não é suportada; esta versão lê a versão 1.")
                     .arg(format.isDouble() ? QString::number(format.toDouble()) : format.toVariant().toString()));

        ReportDefinition definition;
        definition.file = file_;
        definition.code = text(root, QStringLiteral("code"), QStringLiteral("code"));
        // Only the last suffix is dropped, and case is ignored: "sdx35001.json" may hold the code
        // "SDX35001". Since definitionFile() searches by file name alone, this check keeps a
        // copied or renamed file from running under another report's code.
        const QString base = QFileInfo(file_).completeBaseName();
        if (definition.code.compare(base, Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("code"),
                 QStringLiteral("o código \"%1\" não corresponde ao nome do arquivo (%2).").arg(definition.code, base));
        definition.title = text(root, QStringLiteral("title"), QStringLiteral("title"));
        definition.landscape = choice<bool>(root, QStringLiteral("orientation"), QStringLiteral("orientation"),
                                            {{QStringLiteral("portrait"), false}, {QStringLiteral("landscape"), true}});

        const bool hasQuery = root.contains(QStringLiteral("query"));
        const bool hasSource = root.contains(QStringLiteral("dataSource"));
        // Equal flags mean both keys or neither. Only the key's presence counts here; a null value
        // passes this test and is refused when it is read below.
        if (hasQuery == hasSource)
            failFile(QStringLiteral("informe exatamente um de \"query\" e \"dataSource\"."));
        if (hasQuery) {
            // The SQL is written as a list of lines, as JSON has no multi-line texts. The line
            // number in the message counts from 0.
            const QJsonArray lines = array(root, QStringLiteral("query"), QStringLiteral("query"), true);
            for (qsizetype at = 0; at < lines.size(); ++at) {
                if (!lines[at].isString())
                    fail(QStringLiteral("query[%1]").arg(at), QStringLiteral("deve ser uma linha de texto."));
                definition.query << lines[at].toString();
            }
            if (definition.sql().trimmed().isEmpty())
                fail(QStringLiteral("query"), QStringLiteral("a consulta está vazia."));
        } else {
            definition.dataSource = field(root, QStringLiteral("dataSource"), QStringLiteral("dataSource"));
        }

        const QJsonArray columns = array(root, QStringLiteral("columns"), QStringLiteral("columns"), true);
        if (columns.isEmpty())
            fail(QStringLiteral("columns"), QStringLiteral("informe ao menos uma coluna."));
        for (qsizetype at = 0; at < columns.size(); ++at)
            definition.columns.push_back(column(columns[at], QStringLiteral("columns[%1]").arg(at)));

        // The groups keep the order of the file.
        const QJsonArray groups = array(root, QStringLiteral("groups"), QStringLiteral("groups"), false);
        for (qsizetype at = 0; at < groups.size(); ++at) {
            const QString key = QStringLiteral("groups[%1]").arg(at);
            const QJsonObject item = object(groups[at], key);
            ReportGroup group;
            group.field = field(item, QStringLiteral("field"), key + QStringLiteral(".field"));
            group.label = text(item, QStringLiteral("label"), key + QStringLiteral(".label"), false);
            // Without a label the group shows its field's value: the field BRANCH gets the label
            // "{BRANCH}", a placeholder like one written by hand, so fieldsUsed() and
            // checkFields() treat it the same way.
            if (group.label.isNull())
                group.label = QStringLiteral("{%1}").arg(group.field);
            group.count = flag(item, QStringLiteral("count"), key + QStringLiteral(".count"));
            group.sum = fields(item, QStringLiteral("sum"), key + QStringLiteral(".sum"));
            checkSums(definition, group.sum, key + QStringLiteral(".sum"));
            definition.groups.push_back(group);
        }
        const QJsonValue total = root.value(QStringLiteral("total"));
        if (!total.isUndefined()) {
            const QJsonObject item = object(total, QStringLiteral("total"));
            // The key's presence alone turns the total on: "total": {} is present with no count
            // and no sums.
            definition.total.present = true;
            definition.total.count = flag(item, QStringLiteral("count"), QStringLiteral("total.count"));
            definition.total.sum = fields(item, QStringLiteral("sum"), QStringLiteral("total.sum"));
            checkSums(definition, definition.total.sum, QStringLiteral("total.sum"));
        }
        return definition;
    }

    // A sum is shown under its column, in the column's format; dates do not add up.
    void checkSums(const ReportDefinition& definition, const QStringList& sums, const QString& key) const {
        for (qsizetype at = 0; at < sums.size(); ++at) {
            // Names are compared without case, as in the other field checks. When two columns show
            // the same field, the first one decides whether it counts as a date.
            const auto column = std::find_if(definition.columns.begin(), definition.columns.end(), [&](const auto& c) {
                return c.field.compare(sums[at], Qt::CaseInsensitive) == 0;
            });
            if (column == definition.columns.end())
                fail(QStringLiteral("%1[%2]").arg(key).arg(at),
                     QStringLiteral("o campo \"%1\" somado não é uma das colunas.").arg(sums[at]));
            if (column->format == ValueFormat::Date)
                fail(QStringLiteral("%1[%2]").arg(key).arg(at),
                     QStringLiteral("o campo \"%1\" somado é uma data.").arg(sums[at]));
        }
    }

private:
    QString file_;
};

// Compiled once and shared. Capture 1 is the name without braces: "{UF} - {NAME}" yields UF and
// NAME, while "{a b}" does not match because of the space.
const QRegularExpression& placeholderPattern() {
    static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    return pattern;
}

}  // namespace

// Lists the fields in order of first use, without repeats; a name that differs only in case keeps
// its first spelling. The sums need no pass of their own, because loading accepts a sum only for a
// field that is already a column.
QStringList ReportDefinition::fieldsUsed() const {
    QStringList fields;
    const auto add = [&](const QString& name) {
        if (!fields.contains(name, Qt::CaseInsensitive))
            fields << name;
    };
    for (const ReportColumn& column : columns)
        add(column.field);
    for (const ReportGroup& group : groups) {
        add(group.field);
        for (auto match = placeholderPattern().globalMatch(group.label); match.hasNext();)
            add(match.next().captured(1));
    }
    return fields;
}

// Throws at the first name that the data lacks, going through columns, then each group's field and
// the placeholders of its label.
void ReportDefinition::checkFields(const QStringList& available) const {
    // Serves only to word the error like those of loading; constructing it does not open the file.
    const Reader reader(file);
    const auto check = [&](const QString& name, const QString& key) {
        if (!available.contains(name, Qt::CaseInsensitive))
            reader.fail(key, QStringLiteral("o campo \"%1\" não existe nos dados do relatório (campos: %2).")
                                 .arg(name, available.join(QStringLiteral(", "))));
    };
    for (std::size_t at = 0; at < columns.size(); ++at)
        check(columns[at].field, QStringLiteral("columns[%1].field").arg(at));
    for (std::size_t at = 0; at < groups.size(); ++at) {
        check(groups[at].field, QStringLiteral("groups[%1].field").arg(at));
        // A placeholder is reported under the label's key, as that is the text to correct.
        for (auto match = placeholderPattern().globalMatch(groups[at].label); match.hasNext();)
            check(match.next().captured(1), QStringLiteral("groups[%1].label").arg(at));
    }
}

QString definitionsFolder() {
    if (!folderSetting().isEmpty())
        return folderSetting();
    // Where an install puts them (PREFIX/share/erp/reports), else beside the program (a build).
    const QDir bin(QCoreApplication::applicationDirPath());
    // From /opt/erp/bin this gives /opt/erp/share/erp/reports. The "reports" folder beside the
    // program is returned without a test that it exists; a missing folder simply lists no
    // definitions.
    const QString installed = QDir::cleanPath(bin.filePath(QStringLiteral("../share/erp/reports")));
    return QFileInfo(installed).isDir() ? installed : bin.filePath(QStringLiteral("reports"));
}

void setDefinitionsFolder(const QString& folder) {
    // An empty text undoes the setting and brings the search back.
    folderSetting() = folder;
}

ReportDefinition loadDefinition(const QString& file) {
    return Reader(file).read();
}

// Gives the full path, or an empty text when no file fits the code.
QString definitionFile(const QString& folder, const QString& code) {
    // The code is only compared with names found in the folder and never becomes part of a path.
    // Codes with a separator or a leading dot end here without reading the folder.
    if (code.isEmpty() || code.contains('/') || code.contains('\\') || code.startsWith('.'))
        return {};
    const QDir dir(folder);
    // The folder is scanned because a path built from the code would miss a file of different case
    // on a case-sensitive file system: "sdx35001" has to find "SDX35001.json". If two names differ
    // only in case, the first one listed wins.
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable))
        if (QFileInfo(name).completeBaseName().compare(code, Qt::CaseInsensitive) == 0)
            return dir.filePath(name);
    return {};
}

// Reads and checks the whole of each matching file just to get its title, so the cost grows with
// the number of definitions.
std::vector<DefinitionEntry> listDefinitions(const QString& folder, const QString& prefix) {
    std::vector<DefinitionEntry> entries;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Readable)) {
        // Upper case here gives one spelling for the list, and lets the plain comparison in the
        // sort ignore how the files are named.
        const QString code = QFileInfo(name).completeBaseName().toUpper();
        // Tested before loading, so files of other prefixes are not read. An empty prefix lets
        // everything through.
        if (!code.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // The code stands in as the title until loading succeeds; if it throws, the assignment
        // does not take place and one bad file does not hide the others.
        QString title = code;
        try {
            title = loadDefinition(dir.filePath(name)).title;
        } catch (const DefinitionError&) {
            // listed by its code; running it shows what is wrong
        }
        entries.push_back({code, title});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
    return entries;
}

}  // namespace erp::report
