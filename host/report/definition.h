#pragma once
// Report definitions: one JSON file per report code (<CODE>.json) in the definitions folder. The format
// is described in host/report/README.md.

#include <QString>
#include <QStringList>

#include <map>
#include <stdexcept>
#include <vector>

namespace erp::report {

// A definition that cannot be used; what() is the Portuguese text for the operator (UTF-8), naming the
// file and the key at fault.
class DefinitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Align { Left, Right, Center };
enum class ValueFormat { AsIs, Money, Date };

struct ReportColumn {
    QString field;
    QString title;
    int width = 10;  // characters
    Align align = Align::Left;
    ValueFormat format = ValueFormat::AsIs;
    std::map<QString, QString> values;  // code -> word shown instead
};

struct ReportGroup {
    QString field;
    QString label;  // with {FIELD} placeholders, filled from the group's first row
    bool count = false;
    QStringList sum;  // fields of columns
};

struct ReportTotal {
    bool present = false;
    bool count = false;
    QStringList sum;
};

struct ReportDefinition {
    QString file;  // where it was read from
    QString code;
    QString title;
    bool landscape = false;
    QStringList query;  // SQL lines with :NAME parameters; empty when dataSource is set
    QString dataSource;
    std::vector<ReportColumn> columns;
    std::vector<ReportGroup> groups;  // outermost first
    ReportTotal total;

    QString sql() const { return query.join('\n'); }
    // Every field the definition names (columns, groups, labels, sums), once each, as written.
    QStringList fieldsUsed() const;
    // Throws DefinitionError naming the file and the first key whose field is not among `fields` (the
    // data's field names, compared case-insensitively).
    void checkFields(const QStringList& fields) const;
};

// The folder set by setDefinitionsFolder (the client sets it from its settings), else where an install
// puts the definitions (PREFIX/share/erp/reports beside PREFIX/bin), else the folder "reports" beside the
// running executable (a build tree).
QString definitionsFolder();
void setDefinitionsFolder(const QString& folder);  // empty: back to the default

// Reads and checks <folder>/<code>.json. Throws DefinitionError (format version, missing or mistyped
// keys, a code that does not match the file name, ...).
ReportDefinition loadDefinition(const QString& file);
// The path of a code's definition in the folder; empty when there is no such file.
QString definitionFile(const QString& folder, const QString& code);

// The definitions of the folder whose code starts with the prefix (case-insensitive), in code order.
// A file that does not load is listed under its code with the code as title, so that running it tells
// the operator what is wrong.
struct DefinitionEntry {
    QString code;
    QString title;
};
std::vector<DefinitionEntry> listDefinitions(const QString& folder, const QString& prefix);

}  // namespace erp::report
